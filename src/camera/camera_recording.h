// One camera recording, from the opened device to the finished file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/frame_slots.h"
#include "camera/v4l2_stream.h"
#include "writer_client/recording_writer.h"

namespace pelora {

// Lives on the camera thread; used once. Destroying it closes the file, turns the stream off and
// closes the device, in this order.
class CameraRecording {
  public:
    // Throws what opening the device throws. `stopRequested` must outlive this.
    // `file` is started, but not open.
    CameraRecording(const std::string& devicePath,
                    int fps,
                    std::unique_ptr<RecordingWriter> file,
                    const std::atomic<bool>& stopRequested);

    // Records until a stop is requested. Throws the text of what failed, also of closing the file.
    void run(const std::string& outputPath);

  private:
    void recordNextFrame();
    void writeFrame(const V4l2Stream::Lease& lease);
    void failIfNothingCame() const;

    const int fps_;
    const std::atomic<bool>& stopRequested_;
    int64_t startMs_ = 0;
    int64_t framesWritten_ = 0;
    FrameSlots slots_;
    // In the order of use: the last is destroyed first.
    V4l2Stream stream_;
    CameraFormat format_;
    const std::unique_ptr<RecordingWriter> file_;
};

}  // namespace pelora
