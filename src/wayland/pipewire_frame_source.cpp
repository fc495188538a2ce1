#include "wayland/pipewire_frame_source.h"

#include <fcntl.h>
#include <algorithm>
#include <string>

#include "base/contract_error.h"
#include "pixels/rgb24.h"
#include "wayland/pipewire_frame_stream.h"

namespace pelora {
namespace {

constexpr int kWaitRounds = 5001;  // of at most 1 ms each
// "Streaming" is announced before the node has joined the graph: the rest of it is work that the
// loop still has queued. A picture that comes before would be lost, and of a static screen there is
// only one.
constexpr int kSettleRounds = 20;

}  // namespace

PipeWireFrameSource::PipeWireFrameSource(int pipewireFd,
                                         uint32_t nodeId,
                                         std::shared_ptr<SharingState> sharing,
                                         PointerHandler onPointer,
                                         const PictureOptions& options)
    : nodeId_(nodeId),
      sharing_(sharing != nullptr ? std::move(sharing) : std::make_shared<SharingState>()),
      onPointer_(std::move(onPointer)),
      options_(options) {
    if (pipewireFd < 0) {
        throwContractError("PipeWireFrameSource requires valid pipewire fd");
    }
    pipewireFd_.reset(fcntl(pipewireFd, F_DUPFD_CLOEXEC, 0));
    if (!pipewireFd_) {
        throwContractError("fcntl(F_DUPFD_CLOEXEC) failed for pipewire fd");
    }
}

PipeWireFrameSource::~PipeWireFrameSource() {
    PipeWireFrameSource::releaseCapture();
}

std::pair<int, int> PipeWireFrameSource::nativeResolution() const {
    if (nativeWidth_ < 1 || nativeHeight_ < 1) {
        throwContractError("PipeWireFrameSource.nativeResolution requires stream dimensions");
    }
    return {nativeWidth_, nativeHeight_};
}

std::pair<int, int> PipeWireFrameSource::encodeResolution() const {
    if (encodeWidth_ < 1 || encodeHeight_ < 1) {
        throwContractError("PipeWireFrameSource.encodeResolution requires prepareCapture");
    }
    return {encodeWidth_, encodeHeight_};
}

void PipeWireFrameSource::prepareCapture(int targetWidth) {
    if (targetWidth < 1) {
        throwContractError("PipeWireFrameSource.prepareCapture requires targetWidth > 0");
    }
    if (stream_ != nullptr) {
        throwContractError("PipeWireFrameSource.prepareCapture called while already prepared");
    }
    // A descriptor that was used up would mean the user's own daemon, with everything it has.
    if (!pipewireFd_) {
        throwContractError("pw_context_connect_fd failed");
    }
    try {
        stream_ = std::make_unique<PipeWireFrameStream>(
            std::move(pipewireFd_), nodeId_, sharing_,
            [this](const CursorPositionSample& position) { pointerMoved(position); }, options_);
        waitForStream();
        const CaptureArea area =
            options_.area.value_or(CaptureArea{0, 0, nativeWidth_, nativeHeight_});
        requireAreaInside(area, nativeWidth_, nativeHeight_);
        applyEvenScaledCaptureDimensions(area.width, area.height, targetWidth, encodeWidth_,
                                         encodeHeight_);
    } catch (...) {
        // Here, because PipeWire's objects have to go on the thread that made them.
        releaseCapture();
        throw;
    }
}

// What the stream has brought; throws what has failed in it.
PipeWireFrameSnapshot PipeWireFrameSource::look() {
    const PipeWireFrameSnapshot now = stream_->snapshot();
    if (!now.error.empty()) {
        throwContractError(std::string(now.error));
    }
    nativeWidth_ = now.nativeWidth;
    nativeHeight_ = now.nativeHeight;
    const bool prepared = encodeWidth_ > 0;
    if (prepared && options_.area && !areaLiesInside(*options_.area, nativeWidth_, nativeHeight_)) {
        throwContractError("PipeWireFrameSource lost its area: what is shared became smaller");
    }
    return now;
}

void PipeWireFrameSource::waitForStream() {
    for (int round = 0; round < kWaitRounds; ++round) {
        if (look().streaming) {
            if (nativeWidth_ < 1 || nativeHeight_ < 1) {
                throwContractError("PipeWireFrameSource did not receive stream dimensions");
            }
            for (int settling = 0; settling < kSettleRounds; ++settling) {
                stream_->iterate(1);
            }
            return;
        }
        throwIfInterrupted();
        stream_->iterate(1);
    }
    throwContractError("PipeWireFrameSource timed out waiting for portal stream");
}

void PipeWireFrameSource::throwIfInterrupted() const {
    if (interrupted_) {
        throwContractError("PipeWireFrameSource stopped waiting for portal stream");
    }
}

bool PipeWireFrameSource::grabRgbFrame(std::vector<uint8_t>& rgb,
                                       int& width,
                                       int& height,
                                       int& strideBytes) {
    if (stream_ == nullptr) {
        throwContractError("PipeWireFrameSource.grabRgbFrame called before prepareCapture");
    }
    try {
        if (!hasPicture_) {
            waitForFirstPicture();
        } else {
            stream_->iterate(0);
        }
        convertLatestToRgb(rgb);
    } catch (...) {
        releaseCapture();
        throw;
    }
    width = encodeWidth_;
    height = encodeHeight_;
    strideBytes = encodeWidth_ * 3;
    return true;
}

void PipeWireFrameSource::waitForFirstPicture() {
    for (int round = 0; round < kWaitRounds; ++round) {
        hasPicture_ = look().rgb != nullptr;
        if (hasPicture_) {
            return;
        }
        throwIfInterrupted();
        stream_->iterate(1);
    }
    throwContractError("PipeWireFrameSource.grabRgbFrame did not receive a frame");
}

void PipeWireFrameSource::convertLatestToRgb(std::vector<uint8_t>& rgb) {
    const PipeWireFrameSnapshot now = look();
    if (now.rgb == nullptr) {
        throwContractError("PipeWireFrameSource.convertLatestToRgb requires a captured frame");
    }
    resizeRgb24(rgb, encodeWidth_, encodeHeight_);
    scaleRgb24Nearest(now.rgb, now.width, now.height, ptrdiff_t{now.width} * 3, encodeWidth_,
                      encodeHeight_, rgb.data());
    if (now.pointer != nullptr) {
        // The compositor may name any place; beyond these none is near a picture.
        constexpr int kFar = 1 << 20;
        const int x = std::clamp(now.pointerX, -kFar, kFar);
        const int y = std::clamp(now.pointerY, -kFar, kFar);
        const CaptureArea area = options_.area.value_or(CaptureArea());
        drawPointer(*now.pointer, x - area.x, y - area.y,
                    {rgb.data(), ptrdiff_t{3} * encodeWidth_, encodeWidth_, encodeHeight_,
                     now.width, now.height});
    }
}

int PipeWireFrameSource::eventDescriptor() const {
    return stream_ != nullptr ? stream_->descriptor() : -1;
}

// At each event, also while paused: a compositor whose buffers all lie here has none left for its
// last picture before the screen stands still, the pointer's positions get their time now, and that
// sharing ended is told at once.
void PipeWireFrameSource::pump() {
    if (stream_ == nullptr) {
        return;
    }
    try {
        stream_->iterate(0);
        if (!stream_->error().empty()) {
            throwContractError(stream_->error());
        }
    } catch (...) {
        releaseCapture();
        throw;
    }
}

void PipeWireFrameSource::pointerMoved(const CursorPositionSample& position) {
    {
        const MutexLock lock(pointerMutex_);
        pointer_ = position;
    }
    if (onPointer_) {
        onPointer_(position);
    }
}

CursorPositionSample PipeWireFrameSource::pollCursorPosition() {
    const MutexLock lock(pointerMutex_);
    return pointer_;
}

void PipeWireFrameSource::releaseCapture() {
    stream_.reset();
    hasPicture_ = false;
}

}  // namespace pelora
