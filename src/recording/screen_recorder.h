// One screen recording: a frame source, a capture thread, a file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio_source.h"
#include "base/mutex.h"
#include "recording/frame_source.h"
#include "recording/recording_statistics.h"
#include "session/recording_options.h"
#include "writer_wire/encoder_options.h"

namespace pelora {

class CaptureRun;
class CaptureWait;
class RecordingWriter;

// Lives on its owner's thread (the JS thread). isRecording(), isPaused() and pollCursorPosition()
// from any thread; the handlers run on the capture thread. Every refusal is a contract error.
class ScreenRecorder {
  public:
    using PathHandler = std::function<void(const std::string& outputPath)>;
    using MessageHandler = std::function<void(const std::string& message)>;
    using TimeHandler = std::function<void(int64_t wallClockMs)>;

    ScreenRecorder();
    // With another source of sound than PipeWire.
    explicit ScreenRecorder(AudioSourceFactory openAudio);
    // Stops a running recording, so that its file is finished, and joins the thread in every case.
    ~ScreenRecorder();
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    // A recording that fails destroys its source on the capture thread, before the failed handler
    // runs: the next start() needs a new one. One that ends well keeps it, released.
    void setFrameSource(std::unique_ptr<IScreenFrameSource> source);
    // Empty: no audio.
    void setAudioDevicePath(const std::string& path);
    // Several are mixed, each as loud as it says; none: no audio.
    void setAudioInputs(std::vector<AudioInputOption> inputs);
    // For the recordings that are started from here on.
    void setEncoderOptions(const EncoderOptions& options);
    // Likewise. Without it pictures come late.
    void setOverload(Overload overload);
    void setCompleteHandler(PathHandler handler);
    void setFailedHandler(MessageHandler handler);
    void setStartedHandler(TimeHandler handler);

    // Returns at once; preparing the source and opening the file happen on the capture thread.
    void start(const std::string& outputPath, int fps, int targetWidth);
    // Returns after the file is closed and the completion (or failed) handler has run.
    // A source or an audio device that is still waited for is interrupted, which fails the
    // recording.
    void stop();
    void pause();
    void resume();
    // Joins the thread of a recording that failed by itself. Nothing while recording or when there
    // is none.
    void joinFinishedThread();

    // Of the recording that runs, up to its last picture, or of the last one; all 0 before. Any
    // thread.
    RecordingStatistics statistics() const { return statistics_.get(); }
    bool isRecording() const;
    bool isPaused() const;
    std::pair<int, int> nativeResolution() const;
    CursorPositionSample pollCursorPosition() const;

  private:
    void captureLoop(std::unique_ptr<RecordingWriter> file) noexcept;
    void recordOnce(std::unique_ptr<RecordingWriter> file) noexcept;
    bool isOnCaptureThread() const;
    void endFailedRun(CaptureRun& run, const char* message) noexcept;
    void spendSource() noexcept;
    void requestStop() noexcept;
    bool hasFrameSource() const;
    IScreenFrameSource& sourceOfThisRun() noexcept;
    template <typename Handler, typename... Arguments>
    void callHandler(Handler ScreenRecorder::*member, const Arguments&... arguments);

    // Guards what more than one thread can touch while a recording runs or has just failed. Sources
    // are polled and interrupted under it; handlers are copied under it and called without it.
    mutable Mutex mutex_;
    std::unique_ptr<IScreenFrameSource> frameSource_ GUARDED_BY(mutex_);
    bool sourceSpent_ GUARDED_BY(mutex_) = false;  // destroyed after a failure
    LiveStatistics statistics_;
    const AudioSourceFactory openAudio_;
    std::vector<AudioInputOption> audioInputs_;
    EncoderOptions encoderOptions_;
    Overload overload_ = Overload::Late;
    PathHandler completeHandler_ GUARDED_BY(mutex_);
    MessageHandler failedHandler_ GUARDED_BY(mutex_);
    TimeHandler startedHandler_ GUARDED_BY(mutex_);
    std::unique_ptr<CaptureWait> wait_;  // of the thread below
    std::thread captureThread_;
    std::atomic<std::thread::id> captureThreadId_{std::thread::id()};  // none: no thread runs
    std::atomic<bool> recording_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> stopRequested_{false};
    // Written before the thread starts, read-only while it runs.
    std::string outputPath_;
    int32_t fps_ = 0;
    int32_t targetWidth_ = 0;
};

}  // namespace pelora
