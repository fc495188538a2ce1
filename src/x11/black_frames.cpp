#include "x11/black_frames.h"

#include <exception>
#include <string>
#include <utility>

#include "base/clocks.h"
#include "base/contract_error.h"
#include "base/debug_log.h"
#include "base/environment.h"
#include "pixels/rgb24.h"

namespace pelora {
namespace {

// The count of black frames before this one at which a recording ends.
constexpr int kToleratedBlackFrames = 2;
constexpr int64_t kLookIntervalNs = 1'000'000'000;

}  // namespace

void validateCaptureNotBlack(const std::vector<uint8_t>& rgb,
                             int& consecutiveBlackFrames,
                             bool viaComposite) {
    if (!rgb24IsMostlyBlack(rgb)) {
        consecutiveBlackFrames = 0;
        return;
    }
    if (consecutiveBlackFrames++ < kToleratedBlackFrames) {
        return;
    }
    if (waylandDisplayIsSet()) {
        throwContractError(
            "X11 capture returned black frames while WAYLAND_DISPLAY is set; the compositor "
            "desktop is not readable via X11. Use Wayland portal capture (remove "
            "PELORA_LINUX_SESSION=x11) or log into an Xorg session");
    }
    if (viaComposite) {
        throwContractError(
            "X11 capture returned black frames via XComposite; this desktop session may not "
            "support screen capture");
    }
    throwContractError(
        "X11 capture returned black frames (compositor-backed desktop). Use Wayland portal "
        "capture or an Xorg session with direct framebuffer access");
}

void BlackFrameJudge::begin(GrabWhole grabWhole) {
    grabWhole_ = std::move(grabWhole);
    consecutiveBlackFrames_ = 0;
    lookedNs_.reset();
}

void BlackFrameJudge::validate(const std::vector<uint8_t>& rgb, bool viaComposite) {
    if (!grabWhole_ || !rgb24IsMostlyBlack(rgb)) {
        validateCaptureNotBlack(rgb, consecutiveBlackFrames_, viaComposite);
        return;
    }
    const int64_t nowNs = monotonicNowNs();
    if (lookedNs_ && nowNs - *lookedNs_ < kLookIntervalNs) {
        return;
    }
    try {
        grabWhole_(whole_);
    } catch (const std::exception& error) {
        linuxDebugLog(std::string("X11 black picture of a part: no whole one: ") + error.what());
        lookedNs_ = nowNs;
        return;
    }
    validateCaptureNotBlack(whole_, consecutiveBlackFrames_, viaComposite);
    if (consecutiveBlackFrames_ == 0) {
        lookedNs_ = nowNs;
    }
}

}  // namespace pelora
