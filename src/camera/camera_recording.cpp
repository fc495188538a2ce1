#include "camera/camera_recording.h"

#include <optional>
#include <utility>

#include "base/clocks.h"
#include "base/contract_error.h"
#include "base/debug_log.h"

namespace pelora {
namespace {

constexpr int kPollTimeoutMs = 200;
constexpr int64_t kStartupTimeoutMs = 5001;

}  // namespace

CameraRecording::CameraRecording(const std::string& devicePath,
                                 int fps,
                                 std::unique_ptr<RecordingWriter> file,
                                 const std::atomic<bool>& stopRequested)
    : fps_(fps),
      stopRequested_(stopRequested),
      slots_(fps),
      stream_(devicePath),
      file_(std::move(file)) {}

void CameraRecording::run(const std::string& outputPath) {
    format_ = stream_.negotiate();
    linuxDebugLog("V4l2CameraRecorder: negotiated " + std::to_string(format_.width) + "x" +
                  std::to_string(format_.height) + " " + fourccString(format_.pixelFormat));
    file_->prepareCamera(format_);
    if (!stream_.start(stopRequested_)) {
        return;
    }
    file_->openForCamera(outputPath, fps_, stream_.largestBufferBytes());
    startMs_ = monotonicNowMs();
    while (!stopRequested_) {
        recordNextFrame();
    }
    linuxDebugLog("V4l2CameraRecorder: wrote " + std::to_string(framesWritten_) + " camera frames");
    file_->close();
}

void CameraRecording::recordNextFrame() {
    if (!stream_.waitForFrame(kPollTimeoutMs)) {
        failIfNothingCame();
        return;
    }
    std::optional<V4l2Stream::Lease> lease = stream_.dequeue();
    if (!lease) {
        return;
    }
    if (lease->isDamaged()) {
        linuxDebugLog("V4l2CameraRecorder: dropped a frame that its driver calls damaged");
    } else if (lease->frame().bytesUsed > 0) {
        writeFrame(*lease);
    }
    lease->requeue();
    // A camera that sends nothing but empty or broken frames is as good as silent.
    failIfNothingCame();
}

void CameraRecording::writeFrame(const V4l2Stream::Lease& lease) {
    const std::optional<int64_t> slot = slots_.slotAt(lease.timeUs());
    if (slot && file_->writeCameraFrame(lease.frame(), *slot)) {
        slots_.take(lease.timeUs(), *slot);
        ++framesWritten_;
    }
}

void CameraRecording::failIfNothingCame() const {
    if (framesWritten_ == 0 && monotonicNowMs() - startMs_ >= kStartupTimeoutMs) {
        throwContractError("camera produced no frames within the startup timeout");
    }
}

}  // namespace pelora
