// One recording from its first to its last frame: source to file, at a fixed pace.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_source.h"
#include "recording/capture_wait.h"
#include "recording/frame_pacer.h"
#include "recording/frame_source.h"
#include "session/recording_options.h"

namespace pelora {

class RecordingWriter;

// What a recording is told. Everything is borrowed and must outlive the run.
struct CaptureOrders {
    IScreenFrameSource& source;
    const std::vector<AudioInputOption>& audioInputs;  // empty: no audio
    const AudioSourceFactory& openAudio;
    const std::string& outputPath;
    int32_t fps;
    int32_t targetWidth;
    Overload overload;
    const std::atomic<bool>& paused;
    const std::atomic<bool>& stopRequested;
    CaptureWait& wait;           // woken after each change of these two
    LiveStatistics& statistics;  // after each picture, and at the end
};

// Lives on the capture thread, from construction to destruction.
class CaptureRun {
  public:
    // `file` is started, but not open.
    CaptureRun(const CaptureOrders& orders, std::unique_ptr<RecordingWriter> file) noexcept;
    ~CaptureRun();
    CaptureRun(const CaptureRun&) = delete;
    CaptureRun& operator=(const CaptureRun&) = delete;

    // Prepares the source, the audio and the file; calls `started` with the wall clock's time once
    // the header is written; records until a stop is asked for; closes the file. Throws what any of
    // these throws.
    void record(const std::function<void(int64_t wallClockMs)>& started);
    // Writes how the recording went, the size of the file and the number of frames into the debug
    // log.
    void logResult() const;
    // After record() threw: stops the audio and closes the file, so that what was recorded can be
    // played. A second failure is only logged.
    void abandon() noexcept;

  private:
    void startAudio();
    void openFile(int width, int height);
    void recordFrames();
    void rest(int64_t nowNs);
    void idle(int64_t untilNs, int writersDescriptor = -1);
    bool takePicture(int64_t nowNs);
    bool grab();
    void writeFrame();
    void takeInSound();
    void writeReadySound();
    bool pumpAtTheEnd();
    void writeSound(const SoundStep& step);
    void finishSound();
    void finishPictures();
    void publishStatistics() const;
    void logStatistics() const;

    const CaptureOrders orders_;
    const std::unique_ptr<RecordingWriter> file_;
    std::unique_ptr<IAudioSource> audio_;
    std::optional<FramePacer> pacer_;  // from the first picture on
    std::vector<uint8_t> rgb_;         // one picture, kept from frame to frame
    int strideBytes_ = 0;
    std::vector<int16_t> pcm_;  // one frame's audio, kept likewise
    int64_t frameCount_ = 0;
    int64_t lastNumber_ = -1;  // of the newest picture in the file
    int64_t lastPumpNs_ = 0;
};

}  // namespace pelora
