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

CameraRecording::CameraRecording(const CameraOrders& orders, std::unique_ptr<RecordingWriter> file)
    : orders_(orders), slots_(orders.fps), stream_(orders.devicePath), file_(std::move(file)) {}

void CameraRecording::run() {
    format_ = stream_.negotiate(orders_.wish, orders_.fps);
    linuxDebugLog("V4l2CameraRecorder: negotiated " + std::to_string(format_.width) + "x" +
                  std::to_string(format_.height) + " " + fourccString(format_.pixelFormat));
    file_->prepareCamera(format_);
    if (!stream_.start(orders_.stopRequested)) {
        return;
    }
    file_->openForCamera(orders_.outputPath, orders_.fps, stream_.largestBufferBytes());
    startMs_ = monotonicNowMs();
    while (!orders_.stopRequested) {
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
    const std::optional<int64_t> timeUs = orders_.pauses.filmTimeUs(lease.timeUs());
    if (!timeUs) {
        // That nothing can be written any more isn't told by a picture meanwhile.
        file_->pump();
        pictureCame_ = true;
        return;
    }
    const std::optional<int64_t> slot = slots_.slotAt(*timeUs);
    if (slot && file_->writeCameraFrame(lease.frame(), *slot)) {
        slots_.take(*timeUs, *slot);
        ++framesWritten_;
        pictureCame_ = true;
    }
}

void CameraRecording::failIfNothingCame() const {
    if (!pictureCame_ && monotonicNowMs() - startMs_ >= kStartupTimeoutMs) {
        throwContractError("camera produced no frames within the startup timeout");
    }
}

}  // namespace pelora
