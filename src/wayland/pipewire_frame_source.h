// The frame source of Wayland recordings: one node of a PipeWire remote that the portal granted.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/unique_fd.h"
#include "recording/frame_source.h"
#include "session/picture_options.h"
#include "wayland/sharing_state.h"

namespace pelora {

class PipeWireFrameStream;
struct PipeWireFrameSnapshot;

// Lives on the capture thread: the PipeWire loop is private and runs by hand inside
// prepareCapture(), grabRgbFrame() and pump(). pollCursorPosition() and interruptWait() from any
// thread. May be constructed and, once released, destroyed on another thread.
//
// A compositor that has nothing new sends nothing, and a producer may pause: the last picture is
// repeated, for as long as it takes. When sharing ends (the node goes, the portal closes the
// session) the next grab or pump throws "PipeWireFrameSource lost its portal stream: sharing
// ended".
class PipeWireFrameSource : public IScreenFrameSource {
  public:
    // Called on the capture thread for each position of the pointer that the stream brings, in
    // their order.
    using PointerHandler = std::function<void(const CursorPositionSample& position)>;

    // Duplicates the descriptor; the caller keeps its own. `sharing` is that of the session, or
    // null. Throws "PipeWireFrameSource requires valid pipewire fd" or "fcntl(F_DUPFD_CLOEXEC)
    // failed for pipewire fd".
    PipeWireFrameSource(int pipewireFd,
                        uint32_t nodeId,
                        std::shared_ptr<SharingState> sharing = nullptr,
                        PointerHandler onPointer = nullptr,
                        const PictureOptions& options = {});
    ~PipeWireFrameSource() override;
    PipeWireFrameSource(const PipeWireFrameSource&) = delete;
    PipeWireFrameSource& operator=(const PipeWireFrameSource&) = delete;

    std::pair<int, int> nativeResolution() const override;
    std::pair<int, int> encodeResolution() const override;
    // Waits for about five seconds for the stream, but not for a node that the remote doesn't have,
    // nor for one that offers nothing usable. A source is prepared once. What fails, here or in a
    // grab, is released before it is thrown. Of an area that the stream doesn't have it throws what
    // requireAreaInside() throws.
    void prepareCapture(int targetWidth) override;
    // The newest picture at the encode size; waits for about five seconds for the very first one.
    // Always true or throws.
    bool grabRgbFrame(std::vector<uint8_t>& rgb,
                      int& width,
                      int& height,
                      int& strideBytes) override;
    // Safe at any time.
    void releaseCapture() override;
    int eventDescriptor() const override;
    void pump() override;
    CursorPositionSample pollCursorPosition() override;
    void interruptWait() noexcept override { interrupted_ = true; }

  private:
    PipeWireFrameSnapshot look();
    void waitForStream();
    void waitForFirstPicture();
    void throwIfInterrupted() const;
    void pointerMoved(const CursorPositionSample& position);
    void convertLatestToRgb(std::vector<uint8_t>& rgb);

    UniqueFd pipewireFd_;
    const uint32_t nodeId_;
    const std::shared_ptr<SharingState> sharing_;
    const PointerHandler onPointer_;
    const PictureOptions options_;
    int nativeWidth_ = 0;  // kept after the release
    int nativeHeight_ = 0;
    int encodeWidth_ = 0;
    int encodeHeight_ = 0;
    bool hasPicture_ = false;
    std::atomic<bool> interrupted_{false};
    Mutex pointerMutex_;
    CursorPositionSample pointer_ GUARDED_BY(pointerMutex_);
    std::unique_ptr<PipeWireFrameStream> stream_;
};

}  // namespace pelora
