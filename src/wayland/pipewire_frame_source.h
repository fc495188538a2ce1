// The frame source of Wayland recordings: one node of a PipeWire remote that the portal granted.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "recording/frame_source.h"

namespace pelora {

// Lives on the capture thread: the PipeWire loop is private and runs by hand inside
// prepareCapture() and grabRgbFrame(). pollCursorPosition() and interruptWait() from any thread.
// May be constructed and, once released, destroyed on another thread.
//
// A compositor that has nothing new sends nothing: the last picture is repeated, for as long as it
// takes. When the user stops sharing, that goes on until the recording is stopped.
class PipeWireFrameSource : public IScreenFrameSource {
  public:
    // Duplicates the descriptor; the caller keeps its own. Throws "PipeWireFrameSource requires
    // valid pipewire fd" or "fcntl(F_DUPFD_CLOEXEC) failed for pipewire fd".
    PipeWireFrameSource(int pipewireFd, uint32_t nodeId);
    ~PipeWireFrameSource() override;
    PipeWireFrameSource(const PipeWireFrameSource&) = delete;
    PipeWireFrameSource& operator=(const PipeWireFrameSource&) = delete;

    std::pair<int, int> nativeResolution() const override;
    std::pair<int, int> encodeResolution() const override;
    // Waits for about five seconds for the stream. A source is prepared once. What fails, here or
    // in a grab, is released before it is thrown.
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
    class Stream;

    void connect();
    void waitForStream();
    void waitForFirstPicture();
    void throwIfFailed() const;
    void throwIfInterrupted() const;
    void convertLatestToRgb(std::vector<uint8_t>& rgb) const;

    UniqueFd pipewireFd_;
    const uint32_t nodeId_;
    int encodeWidth_ = 0;
    int encodeHeight_ = 0;
    // What the stream's callbacks write; they run inside the loop's rounds, on the capture thread.
    int nativeWidth_ = 0;
    int nativeHeight_ = 0;
    bool streamReady_ = false;
    std::vector<uint8_t> latestFrame_;  // RGB24 without row padding; empty: none yet
    int latestWidth_ = 0;
    int latestHeight_ = 0;
    uint32_t videoFormat_;  // SPA_VIDEO_FORMAT_*
    std::string error_;     // the last asynchronous failure
    uint64_t frameCounter_ = 0;
    std::atomic<bool> interrupted_{false};
    // The pointer's place, x in the upper half. No lock: who polls it runs in the lowest scheduling
    // class, and holding one it could keep the capture thread waiting on a busy machine.
    std::atomic<uint64_t> cursorPlace_{0};
    std::atomic<bool> cursorKnown_{false};
    std::unique_ptr<Stream> stream_;
};

}  // namespace pelora
