// The PipeWire stream behind PipeWireFrameSource. For its own two .cpp files.
#pragma once

#include <pipewire/pipewire.h>
#include <spa/buffer/buffer.h>
#include <string>

#include "base/unique_fd.h"
#include "pipewire/connection.h"
#include "pipewire/stream_handles.h"
#include "wayland/frame_converter.h"
#include "wayland/pipewire_frame_source.h"

namespace pelora {

// The PipeWire side of a prepared source. Made, run and destroyed on the capture thread; its
// callbacks run inside iterate(), and what they throw is thrown by it.
class PipeWireFrameSource::Stream {
  public:
    // Connects; throws the text of the step that failed.
    Stream(PipeWireFrameSource& source, UniqueFd remoteFd);
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // One round of the loop, then everything that is queued.
    void iterate(int timeoutMs);
    const std::string& coreError() const { return connection_.coreError(); }
    // Readable while iterate(0) would find something to do.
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
    static void onProcess(void* data) noexcept;
    static void onDataThread(void* data) noexcept;

    void onGlobal(uint32_t id, const char* type, const spa_dict* properties);
    void onGlobalRemoved(uint32_t id);
    void connectStream(const char* objectSerial);
    void stateChanged(pw_stream_state before, pw_stream_state now, const char* error);
    void formatChanged(const spa_pod* format);
    void takeNewestPicture();
    void readCursor(const spa_buffer& buffer);
    bool findPicture(const pw_buffer* buffer, VideoPlane& plane);

    PipeWireFrameSource& source_;
    const bool queueFillsSilently_ = pipeWireRunsStreamsOnTheLoop();
    // The stream goes before its connection, the listener after the stream.
    PipeWireConnection connection_;
    PwStreamPtr stream_;
    SpaHook streamListener_;
};

}  // namespace pelora
