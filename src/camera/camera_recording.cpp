#include "camera/camera_recording.h"

#include <algorithm>
#include <optional>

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
                                 const std::atomic<bool>& stopRequested)
    : fps_(fps),
      intervalMs_(std::max(1000 / fps, 1)),
      stopRequested_(stopRequested),
      stream_(devicePath) {}

void CameraRecording::run(const std::string& outputPath) {
    format_ = stream_.negotiate();
    linuxDebugLog("V4l2CameraRecorder: negotiated " + std::to_string(format_.width) + "x" +
                  std::to_string(format_.height) + " " + fourccString(format_.pixelFormat));
    decoder_ = makeCameraFrameDecoder(format_);
    if (!stream_.start(stopRequested_)) {
        return;
    }
    muxer_.open(outputPath, format_.pictureWidth(), format_.pictureHeight(), fps_, 0, 0);
    startMs_ = monotonicNowMs();
    nextDueMs_ = startMs_;
    while (!stopRequested_) {
        recordNextFrame();
    }
    linuxDebugLog("V4l2CameraRecorder: wrote " + std::to_string(framesWritten_) + " camera frames");
    muxer_.close();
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
    const int64_t nowMs = monotonicNowMs();
    const bool wanted = nowMs >= nextDueMs_ && lease->frame().bytesUsed > 0;
    if (wanted && writeFrame(lease->frame())) {
        nextDueMs_ = std::max(nextDueMs_ + intervalMs_, nowMs + intervalMs_);
    }
    lease->requeue();
    // A camera that sends nothing but empty or broken frames is as good as silent.
    failIfNothingCame();
}

bool CameraRecording::writeFrame(const CameraFrame& frame) {
    if (!decoder_->decode(frame, rgb_)) {
        return false;
    }
    muxer_.writeVideoFrameRgb24(rgb_.data(), 3 * format_.pictureWidth());
    ++framesWritten_;
    return true;
}

void CameraRecording::failIfNothingCame() const {
    if (framesWritten_ == 0 && monotonicNowMs() - startMs_ >= kStartupTimeoutMs) {
        throwContractError("camera produced no frames within the startup timeout");
    }
}

}  // namespace pelora
