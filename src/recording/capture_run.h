// One recording from its first to its last frame: source to file, at a fixed pace.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recording/capture_wait.h"
#include "recording/frame_source.h"

namespace pelora {

class PipeWireAudioCapture;
class RecordingWriter;

// What a recording is told. Everything is borrowed and must outlive the run.
struct CaptureOrders {
    IScreenFrameSource& source;
    const std::string& audioDevicePath;  // empty: no audio
    const std::string& outputPath;
    int32_t fps;
    int32_t targetWidth;
    const std::atomic<bool>& paused;
    const std::atomic<bool>& stopRequested;
    CaptureWait& wait;  // woken after each change of these two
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
    // Writes the size of the file and the number of frames into the debug log.
    void logResult() const;
    // After record() threw: stops the audio and closes the file, so that what was recorded can be
    // played. A second failure is only logged.
    void abandon() noexcept;

  private:
    void startAudio();
    void openFile(int width, int height);
    void recordFrames();
    void idle(int64_t untilNs);
    void pump();
    bool grab();
    void writeFrame();
    bool writeAudio();
    int64_t dueWithAudio(int64_t nextDueNs, bool waited) const;

    const CaptureOrders orders_;
    const std::unique_ptr<RecordingWriter> file_;
    std::unique_ptr<PipeWireAudioCapture> audio_;
    int audioRate_ = 0;  // hertz
    int audioChannels_ = 0;
    std::vector<uint8_t> rgb_;  // one picture, kept from frame to frame
    int strideBytes_ = 0;
    std::vector<int16_t> pcm_;  // one frame's audio, kept likewise
    int64_t frameCount_ = 0;
    int64_t lastPumpNs_ = 0;
    bool audioIsStale_ = true;  // what is queued was heard before the next frame's time
};

}  // namespace pelora
