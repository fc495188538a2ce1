#include "wayland/pipewire_frame_source.h"

#include <fcntl.h>
#include <spa/param/video/raw.h>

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

PipeWireFrameSource::PipeWireFrameSource(int pipewireFd, uint32_t nodeId)
    : nodeId_(nodeId), videoFormat_(SPA_VIDEO_FORMAT_BGR) {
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
        stream_ = std::make_unique<Stream>(*this, std::move(pipewireFd_));
        waitForStream();
        applyEvenScaledCaptureDimensions(nativeWidth_, nativeHeight_, targetWidth, encodeWidth_,
                                         encodeHeight_);
    } catch (...) {
        // Here, because PipeWire's objects have to go on the thread that made them.
        releaseCapture();
        throw;
    }
}

void PipeWireFrameSource::waitForStream() {
    for (int round = 0; round < kWaitRounds; ++round) {
        if (streamReady_) {
            if (nativeWidth_ < 1 || nativeHeight_ < 1) {
                throwContractError("PipeWireFrameSource did not receive stream dimensions");
            }
            for (int settling = 0; settling < kSettleRounds; ++settling) {
                stream_->iterate(1);
            }
            return;
        }
        throwIfFailed();
        throwIfInterrupted();
        stream_->iterate(1);
    }
    throwContractError("PipeWireFrameSource timed out waiting for portal stream");
}

void PipeWireFrameSource::throwIfFailed() const {
    if (!error_.empty()) {
        throwContractError(error_);
    }
    if (!stream_->coreError().empty()) {
        throwContractError("PipeWire portal stream error: " + stream_->coreError());
    }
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
        if (latestFrame_.empty()) {
            waitForFirstPicture();
        } else {
            throwIfFailed();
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
        throwIfFailed();
        throwIfInterrupted();
        stream_->iterate(1);
        if (!latestFrame_.empty()) {
            return;
        }
    }
    throwContractError("PipeWireFrameSource.grabRgbFrame did not receive a frame");
}

void PipeWireFrameSource::convertLatestToRgb(std::vector<uint8_t>& rgb) const {
    if (latestFrame_.empty()) {
        throwContractError("PipeWireFrameSource.convertLatestToRgb requires a captured frame");
    }
    resizeRgb24(rgb, encodeWidth_, encodeHeight_);
    scaleRgb24Nearest(latestFrame_.data(), latestWidth_, latestHeight_, ptrdiff_t{latestWidth_} * 3,
                      encodeWidth_, encodeHeight_, rgb.data());
}

CursorPositionSample PipeWireFrameSource::pollCursorPosition() {
    if (!cursorKnown_.load(std::memory_order_acquire)) {
        return {};
    }
    const uint64_t place = cursorPlace_.load(std::memory_order_relaxed);
    return {true, static_cast<double>(static_cast<int32_t>(place >> 32U)),
            static_cast<double>(static_cast<int32_t>(place))};
}

int PipeWireFrameSource::eventDescriptor() const {
    return stream_ != nullptr ? stream_->descriptor() : -1;
}

// At each event, also while paused: a compositor whose buffers all lie here has none left for its
// last picture before the screen stands still. The library takes a buffer over only one cycle of
// the graph after it was given back, and drops the picture that was put into it before; some
// compositors have only two.
void PipeWireFrameSource::pump() {
    if (stream_ == nullptr) {
        return;
    }
    try {
        throwIfFailed();
        stream_->iterate(0);
    } catch (...) {
        releaseCapture();
        throw;
    }
}

void PipeWireFrameSource::releaseCapture() {
    stream_.reset();
    streamReady_ = false;
    latestFrame_.clear();
}

}  // namespace pelora
