// The PipeWire side of a prepared PipeWireFrameSource: one node of a portal's remote, its pictures
// and its pointer. For the .cpp files of this folder.
#pragma once

#include <pipewire/pipewire.h>
#include <spa/buffer/buffer.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "pipewire/connection.h"
#include "pipewire/stream_handles.h"
#include "pixels/pointer.h"
#include "recording/frame_source.h"
#include "session/picture_options.h"
#include "wayland/frame_converter.h"
#include "wayland/producer_offers.h"
#include "wayland/sharing_state.h"

namespace pelora {

// What a stream has brought by now. Borrows from it, until its next call.
struct PipeWireFrameSnapshot {
    std::string_view error;  // empty while all is well; the text to fail with
    bool streaming = false;  // it has been
    int nativeWidth = 0;     // of the agreed format; 0: none yet
    int nativeHeight = 0;
    // The newest picture, RGB24 without row padding, of the size that was agreed on when it came,
    // or its area; null: none yet.
    const uint8_t* rgb = nullptr;
    int width = 0;
    int height = 0;
    // Where it is to be drawn and is seen: the pointer, at a place of the whole picture.
    const PointerImage* pointer = nullptr;
    int pointerX = 0;
    int pointerY = 0;
};

// Made, run and destroyed on the capture thread; its callbacks run inside iterate(), and what they
// throw is thrown by it.
class PipeWireFrameStream {
  public:
    // Called inside iterate() for each position that the stream brings, in their order.
    using PointerHandler = std::function<void(const CursorPositionSample& position)>;

    // Of an area that the stream's pictures don't have (any more) none is converted.
    // Connects; throws the text of the step that failed. Ends `sharing` when the node goes, and
    // fails when somebody else ended it.
    PipeWireFrameStream(UniqueFd remoteFd,
                        uint32_t nodeId,
                        std::shared_ptr<SharingState> sharing,
                        PointerHandler onPointer,
                        const PictureOptions& options);
    // Tells the daemon, so that the compositor stops capturing at once.
    ~PipeWireFrameStream();
    PipeWireFrameStream(const PipeWireFrameStream&) = delete;
    PipeWireFrameStream& operator=(const PipeWireFrameStream&) = delete;

    // One round of the loop, then everything that is queued.
    void iterate(int timeoutMs);
    PipeWireFrameSnapshot snapshot();
    // That of the snapshot, without the picture's conversion.
    const std::string& error() const { return error_; }
    // Readable (poll(2)) while iterate(0) would find something to do. Borrowed.
    int descriptor() const { return connection_.descriptor(); }

  private:
    // A buffer whose picture was found to lie inside its memory.
    struct Picture {
        BufferLease lease;
        VideoPlane plane;
    };

    static void onStateChanged(void* data,
                               pw_stream_state before,
                               pw_stream_state now,
                               const char* error) noexcept;
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) noexcept;
    static void onAddBuffer(void* data, pw_buffer* buffer) noexcept;
    static void onRemoveBuffer(void* data, pw_buffer* buffer) noexcept;
    static void onProcess(void* data) noexcept;
    static void onDataThread(void* data) noexcept;

    void onGlobal(uint32_t id, const char* type, const spa_dict* properties);
    void onGlobalRemoved(uint32_t id);
    void connectStream(const char* objectSerial);
    void stateChanged(pw_stream_state before, pw_stream_state now, const char* error);
    void formatChanged(const spa_pod* format);
    void takeQueued();
    std::optional<VideoPlane> copyFrameBuffer(const pw_buffer* buffer);
    void readCursor(const spa_buffer& buffer);
    void convert(const Picture& picture);
    void convertHeldPicture();
    void endSharing();

    const uint32_t nodeId_;
    const std::shared_ptr<SharingState> sharing_;
    const PointerHandler onPointer_;
    const PictureOptions options_;
    const bool queueFillsSilently_ = pipeWireRunsStreamsOnTheLoop();
    std::string error_;
    bool streaming_ = false;
    bool disconnected_ = false;
    int nativeWidth_ = 0;
    int nativeHeight_ = 0;
    uint32_t videoFormat_;      // SPA_VIDEO_FORMAT_*
    std::vector<uint8_t> rgb_;  // the newest picture that was converted
    int rgbWidth_ = 0;
    int rgbHeight_ = 0;
    // As the last buffer told them, where the pointer is drawn.
    bool pointerVisible_ = false;
    int pointerX_ = 0;
    int pointerY_ = 0;
    PointerImage pointerShape_;
    uint64_t frameCounter_ = 0;
    int bufferCount_ = 0;  // that the stream shares with the compositor

    // What hangs on the connection goes before it, the listener before its stream.
    PipeWireConnection connection_;
    PwLoopSource sharingWatch_;
    std::unique_ptr<ProducerOffers> offers_;
    PwStreamPtr stream_;
    SpaHook streamListener_;
    std::optional<Picture> held_;  // newer than rgb_
};

}  // namespace pelora
