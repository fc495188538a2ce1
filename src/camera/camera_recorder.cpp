#include "camera/camera_recorder.h"

#include <exception>
#include <utility>

#include "base/clocks.h"
#include "base/contract_error.h"
#include "base/debug_log.h"
#include "camera/camera_recording.h"

namespace pelora {
namespace {

constexpr int64_t kNsPerUs = 1000;

}  // namespace

V4l2CameraRecorder::~V4l2CameraRecorder() {
    stop();
}

void V4l2CameraRecorder::start(const std::string& devicePath,
                               const std::string& outputPath,
                               int fps,
                               const CameraWish& wish) {
    if (devicePath.empty()) {
        throwContractError("V4l2CameraRecorder.start requires devicePath");
    }
    if (outputPath.empty()) {
        throwContractError("V4l2CameraRecorder.start requires outputPath");
    }
    if (fps < 1) {
        throwContractError("V4l2CameraRecorder.start requires fps > 0");
    }
    if (recording_) {
        throwContractError("V4l2CameraRecorder.start called while already recording");
    }
    // A recording that failed has left its finished thread behind.
    stop();
    stopRequested_ = false;
    pauses_.clear();
    recording_ = true;
    try {
        // Now, so that the writer's program loads while the camera is being opened.
        auto file = std::make_unique<RecordingWriter>();
        const CameraOrders orders{devicePath, outputPath,     wish.fps > 0 ? wish.fps : fps,
                                  wish,       stopRequested_, pauses_};
        captureThread_ = std::thread([this, orders, opening = std::move(file)]() mutable {
            captureLoop(orders, std::move(opening));
        });
    } catch (const std::exception&) {
        // No thread could be had: nothing is being recorded.
        recording_ = false;
        throw;
    }
}

void V4l2CameraRecorder::stop() {
    stopRequested_ = true;
    if (captureThread_.joinable()) {
        captureThread_.join();
    }
}

// By the moment, not by when the camera thread hears of it: a picture that still waits in its
// buffer was taken before.
void V4l2CameraRecorder::pause() {
    pauses_.begin(monotonicNowNs() / kNsPerUs);
}

void V4l2CameraRecorder::resume() {
    pauses_.end(monotonicNowNs() / kNsPerUs);
}

bool V4l2CameraRecorder::isRecording() const {
    return recording_;
}

void V4l2CameraRecorder::setFailedHandler(FailedHandler handler) {
    const MutexLock lock(handlerMutex_);
    failedHandler_ = std::move(handler);
}

void V4l2CameraRecorder::captureLoop(const CameraOrders& orders,
                                     std::unique_ptr<RecordingWriter> file) noexcept {
    std::string failure;
    try {
        CameraRecording(orders, std::move(file)).run();
    } catch (const std::exception& error) {
        linuxDebugLog(std::string("V4l2CameraRecorder.captureLoop failed: ") + error.what());
        failure = std::string("camera recording failed: ") + error.what();
    } catch (...) {
        linuxDebugLog("V4l2CameraRecorder.captureLoop failed with a non-standard exception");
        failure = "camera recording failed with an unknown error";
    }
    // Before the handler, so that whoever hears of the failure finds the recorder idle.
    recording_ = false;
    if (!failure.empty()) {
        reportFailure(failure);
    }
}

void V4l2CameraRecorder::reportFailure(const std::string& message) noexcept {
    try {
        FailedHandler handler;
        {
            const MutexLock lock(handlerMutex_);
            handler = failedHandler_;
        }
        if (handler) {
            handler(message);
        }
    } catch (const std::exception& error) {
        linuxDebugLog(std::string("V4l2CameraRecorder failed handler threw: ") + error.what());
    } catch (...) {
        linuxDebugLog("V4l2CameraRecorder failed handler threw: a non-standard exception");
    }
}

}  // namespace pelora
