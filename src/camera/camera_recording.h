// One camera recording, from the opened device to the finished file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_pauses.h"
#include "camera/frame_slots.h"
#include "camera/v4l2_stream.h"
#include "writer_client/recording_writer.h"

namespace pelora {

// What a camera recording is told. What is borrowed must outlive it.
struct CameraOrders {
    std::string devicePath;
    std::string outputPath;
    int fps = 0;      // the film's
    CameraWish wish;  // for the device
    const std::atomic<bool>& stopRequested;
    CameraPauses& pauses;
};

// Lives on the camera thread; used once. Destroying it closes the file, turns the stream off and
// closes the device, in this order.
class CameraRecording {
  public:
    // Throws what opening the device throws. `file` is started, but not open.
    CameraRecording(const CameraOrders& orders, std::unique_ptr<RecordingWriter> file);

    // Records until a stop is requested. Throws the text of what failed, also of closing the file.
    void run();

  private:
    void recordNextFrame();
    void writeFrame(const V4l2Stream::Lease& lease);
    void failIfNothingCame() const;

    const CameraOrders orders_;
    int64_t startMs_ = 0;
    bool pictureCame_ = false;  // written, or left out by a pause
    int64_t framesWritten_ = 0;
    FrameSlots slots_;
    // In the order of use: the last is destroyed first.
    V4l2Stream stream_;
    CameraFormat format_;
    const std::unique_ptr<RecordingWriter> file_;
};

}  // namespace pelora
