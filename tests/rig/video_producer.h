// A compositor's screencast stream, for tests: pictures, pointer positions and lies, as told.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rig/pointer_shape.h"

namespace rig {

struct Color {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

struct VideoProducerOptions {
    std::string name = "test-screen";
    uint32_t format = 0;  // SPA_VIDEO_FORMAT_*; 0: BGRx
    int width = 64;
    int height = 48;
    int stridePaddingBytes = 0;  // beyond the row's pixels
    int offsetBytes = 0;         // of the first row in the buffer
    int bufferCount = 8;         // exactly, from 2 to 16
    bool cursorMeta = true;
    bool dmaBufOnly = false;  // says so; there is no such memory
    // Makes the buffers' memory itself, as a memfd that holds only this share of what it announces.
    std::optional<double> memoryShare;
};

// One buffer to send.
struct VideoBuffer {
    // The picture; without one the buffer's memory is filled with `stale`.
    std::function<Color(int x, int y)> paint;
    Color stale = {};
    // Instead of both: writes the rows itself, for speed.
    std::function<void(uint8_t* firstRow, int strideBytes)> draw;
    // The pointer; id 0 says that there is none.
    struct Cursor {
        uint32_t id = 1;
        int x = 0;
        int y = 0;
    };
    std::optional<Cursor> cursor;
    // With the pointer: a new shape of it, of at most 64 x 64 pixels.
    std::optional<PointerShape> shape;
    // What the chunk says instead of the truth.
    std::optional<uint32_t> chunkSize;
    std::optional<uint32_t> chunkOffset;
    std::optional<int32_t> chunkStride;
    int32_t chunkFlags = 0;
    uint32_t headerFlags = 0;

    static VideoBuffer solid(Color color) {
        VideoBuffer buffer;
        buffer.paint = [color](int, int) { return color; };
        return buffer;
    }
    // As compositors send it when only the pointer moved.
    static VideoBuffer cursorOnly(int x, int y, uint32_t id = 1);
    VideoBuffer& with(const PointerShape& newShape) {
        shape = newShape;
        return *this;
    }
    VideoBuffer& at(int x, int y, uint32_t id = 1) {
        cursor = Cursor{id, x, y};
        return *this;
    }
};

// A node of class Video/Source that drives its own graph, with its loop on a thread of its own.
// Nothing is sent unless send() is called. One thread.
class VideoProducer {
  public:
    // Waits until the node stands in the graph; throws after ten seconds.
    explicit VideoProducer(const VideoProducerOptions& options = {});
    // The node goes, as when the user stops sharing.
    ~VideoProducer();
    VideoProducer(const VideoProducer&) = delete;
    VideoProducer& operator=(const VideoProducer&) = delete;

    uint32_t nodeId() const;
    bool streaming() const;
    // Throws after ten seconds.
    void waitUntilStreaming() const;
    // Waits for a free buffer, sends it and waits until the listener has it queued. False when none
    // came free, or it wasn't taken, in two seconds.
    bool send(const VideoBuffer& buffer);
    // Stops the stream's clock, and starts it again; the node stays. Throws after ten seconds.
    void pause();
    void resume();
    // With memoryShare: what the memfds hold from now on.
    void cutMemory(double share);
    // A new size (and layout) in mid-stream; waits until it is agreed on. Throws after ten seconds.
    void resize(int width, int height);

  private:
    struct State;

    bool synchronize();
    bool runCycle();
    int queuedBuffers() const;

    std::unique_ptr<State> state_;
};

}  // namespace rig
