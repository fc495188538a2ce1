// One V4L2 camera, recorded to an MP4 file of its own on a thread of its own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "camera/camera_modes.h"
#include "camera/camera_pauses.h"

namespace pelora {

class RecordingWriter;
struct CameraOrders;

// Lives on its owner's thread; isRecording() from any thread. The failed handler runs on the camera
// thread, under no lock, and must not call start() or stop().
class V4l2CameraRecorder {
  public:
    using FailedHandler = std::function<void(const std::string& message)>;

    V4l2CameraRecorder() = default;
    // Stops.
    ~V4l2CameraRecorder();
    V4l2CameraRecorder(const V4l2CameraRecorder&) = delete;
    V4l2CameraRecorder& operator=(const V4l2CameraRecorder&) = delete;

    // `devicePath` is a /dev node. Returns at once; opening the camera happens on the camera
    // thread, and what fails there reaches the failed handler, once, as "camera recording failed:
    // ...". Throws "V4l2CameraRecorder.start requires devicePath", "... outputPath", "... fps > 0"
    // or "V4l2CameraRecorder.start called while already recording". `fps` is the film's where the
    // wish has none; an empty wish takes 1280 x 720 MJPG, or what the driver grants instead.
    void start(const std::string& devicePath,
               const std::string& outputPath,
               int fps,
               const CameraWish& wish = {});
    // The camera runs on, but what it takes in between is left out of the film, whose time stands
    // still. Any thread; nothing while there is no recording.
    void pause();
    void resume();
    // Ends the recording and joins the thread; safe at any time. A normal end is silent.
    void stop();
    // False again as soon as a recording has ended, already while its failure is being reported.
    bool isRecording() const;
    void setFailedHandler(FailedHandler handler);

  private:
    void captureLoop(const CameraOrders& orders, std::unique_ptr<RecordingWriter> file) noexcept;
    void reportFailure(const std::string& message) noexcept;

    Mutex handlerMutex_;
    FailedHandler failedHandler_ GUARDED_BY(handlerMutex_);
    CameraPauses pauses_;  // of the thread below
    std::thread captureThread_;
    std::atomic<bool> recording_{false};
    std::atomic<bool> stopRequested_{false};
};

}  // namespace pelora
