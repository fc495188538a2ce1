#include "rig/video_producer.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <sys/mman.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <stdexcept>

#include "rig/child_process.h"

namespace rig {
namespace {

using namespace std::chrono_literals;

constexpr int kEmptyCycles = 3;

bool threeBytes(uint32_t format) {
    return format == SPA_VIDEO_FORMAT_RGB || format == SPA_VIDEO_FORMAT_BGR;
}

bool blueFirst(uint32_t format) {
    return format == SPA_VIDEO_FORMAT_BGR || format == SPA_VIDEO_FORMAT_BGRA ||
           format == SPA_VIDEO_FORMAT_BGRx;
}

class LoopLock {
  public:
    explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~LoopLock() { pw_thread_loop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pw_thread_loop* loop_;
};

}  // namespace

VideoBuffer VideoBuffer::cursorOnly(int x, int y, uint32_t id) {
    VideoBuffer buffer;
    buffer.stale = {};  // black, as compositors leave it
    buffer.chunkSize = 0;
    buffer.chunkFlags = SPA_CHUNK_FLAG_CORRUPTED;
    return buffer.at(x, y, id);
}

namespace {

// Behind its place, as compositors lay it out.
void writeShape(const PointerShape& shape, spa_meta_cursor* cursor) {
    cursor->hotspot = {shape.hotX, shape.hotY};
    cursor->bitmap_offset = sizeof *cursor;
    auto* const bytes = reinterpret_cast<uint8_t*>(cursor);
    spa_meta_bitmap bitmap{};
    bitmap.format = SPA_VIDEO_FORMAT_RGBA;
    bitmap.size = {static_cast<uint32_t>(shape.width), static_cast<uint32_t>(shape.height)};
    bitmap.stride = shape.width * 4;
    bitmap.offset = sizeof bitmap;
    std::memcpy(bytes + sizeof *cursor, &bitmap, sizeof bitmap);
    uint8_t* pixel = bytes + sizeof *cursor + sizeof bitmap;
    for (const uint32_t argb : shape.argb) {
        *pixel++ = static_cast<uint8_t>(argb >> 16);
        *pixel++ = static_cast<uint8_t>(argb >> 8);
        *pixel++ = static_cast<uint8_t>(argb);
        *pixel++ = static_cast<uint8_t>(argb >> 24);
    }
}

}  // namespace

struct VideoProducer::State {
    VideoProducerOptions options;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_stream* stream = nullptr;
    spa_hook listener{};
    std::atomic<int> lastDone{0};
    std::atomic<int> state{PW_STREAM_STATE_UNCONNECTED};
    std::atomic<int> cyclesDone{0};
    std::atomic<int> agreedWidth{0};
    std::atomic<int> agreedHeight{0};
    std::set<int> memories;  // the descriptors of the buffers that are made here

    void makeMemory(spa_data& data);
    void freeMemory(spa_data& data);

    int pixelBytes() const { return threeBytes(options.format) ? 3 : 4; }
    int stride() const { return options.width * pixelBytes() + options.stridePaddingBytes; }
    int bufferBytes() const { return options.offsetBytes + stride() * options.height; }

    const spa_pod* enumFormat(spa_pod_builder* builder) const;
    void agreeOnBuffers();
    void fill(const spa_buffer& target, const VideoBuffer& buffer) const;

    static void onDone(void* data, uint32_t, int sequence) {
        static_cast<State*>(data)->lastDone = sequence;
    }
    static void onState(void* data, pw_stream_state, pw_stream_state now, const char*) {
        static_cast<State*>(data)->state = now;
    }
    static void onAddBuffer(void* data, pw_buffer* buffer) {
        static_cast<State*>(data)->makeMemory(buffer->buffer->datas[0]);
    }
    static void onRemoveBuffer(void* data, pw_buffer* buffer) {
        static_cast<State*>(data)->freeMemory(buffer->buffer->datas[0]);
    }
    static void onCycleDone(void* data) { ++static_cast<State*>(data)->cyclesDone; }
    static void onParam(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<State*>(data);
        spa_video_info_raw info{};
        if (id == SPA_PARAM_Format && param != nullptr &&
            spa_format_video_raw_parse(param, &info) >= 0) {
            self->agreeOnBuffers();
            self->agreedWidth = static_cast<int>(info.size.width);
            self->agreedHeight = static_cast<int>(info.size.height);
        }
    }
};

const spa_pod* VideoProducer::State::enumFormat(spa_pod_builder* builder) const {
    const spa_rectangle size{static_cast<uint32_t>(options.width),
                             static_cast<uint32_t>(options.height)};
    const spa_fraction variable{0, 1};
    spa_pod_frame frame{};
    spa_pod_builder_push_object(builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_VIDEO_format, SPA_POD_Id(options.format), SPA_FORMAT_VIDEO_size,
                        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_Fraction(&variable), 0);
    if (options.dmaBufOnly) {
        constexpr int64_t kLinearModifier = 0;
        spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
        spa_pod_builder_long(builder, kLinearModifier);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &frame));
}

void VideoProducer::State::makeMemory(spa_data& data) {
    const auto bytes = static_cast<uint32_t>(bufferBytes());
    const int fd = memfd_create("video-producer", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes * *options.memoryShare)) != 0) {
        throw std::runtime_error("video producer: no memory");
    }
    memories.insert(fd);
    data.type = SPA_DATA_MemFd;
    data.flags = SPA_DATA_FLAG_READWRITE;
    data.fd = fd;
    data.mapoffset = 0;
    data.maxsize = bytes;
    data.data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
}

void VideoProducer::State::freeMemory(spa_data& data) {
    munmap(data.data, data.maxsize);
    close(static_cast<int>(data.fd));
    memories.erase(static_cast<int>(data.fd));
    data.data = nullptr;
}

void VideoProducer::State::agreeOnBuffers() {
    uint8_t memory[2048];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, memory, sizeof memory);
    const spa_pod* params[3];
    uint32_t count = 0;
    params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(options.bufferCount, 2, 16), SPA_PARAM_BUFFERS_blocks,
        SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(bufferBytes()),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride()), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
    params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    if (options.cursorMeta) {
        params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_Int(static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) +
                        64 * 64 * 4)));
    }
    pw_stream_update_params(stream, params, count);
}

void VideoProducer::State::fill(const spa_buffer& target, const VideoBuffer& buffer) const {
    const spa_data& data = target.datas[0];
    auto* memory = static_cast<uint8_t*>(data.data);
    const int red = blueFirst(options.format) ? 2 : 0;
    if (buffer.draw) {
        buffer.draw(memory + options.offsetBytes, stride());
    }
    for (int y = 0; y < options.height && !buffer.draw; ++y) {
        uint8_t* pixel = memory + options.offsetBytes + static_cast<ptrdiff_t>(y) * stride();
        for (int x = 0; x < options.width; ++x, pixel += pixelBytes()) {
            const Color color = buffer.paint ? buffer.paint(x, y) : buffer.stale;
            pixel[red] = color.red;
            pixel[1] = color.green;
            pixel[2 - red] = color.blue;
        }
    }
    data.chunk->offset = buffer.chunkOffset.value_or(static_cast<uint32_t>(options.offsetBytes));
    data.chunk->size = buffer.chunkSize.value_or(static_cast<uint32_t>(stride() * options.height));
    data.chunk->stride = buffer.chunkStride.value_or(stride());
    data.chunk->flags = buffer.chunkFlags;
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(&target, SPA_META_Header, sizeof(spa_meta_header)))) {
        *header = {};
        header->flags = buffer.headerFlags;
    }
    if (auto* cursor = static_cast<spa_meta_cursor*>(
            spa_buffer_find_meta_data(&target, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
        *cursor = {};
        if (buffer.cursor) {
            cursor->id = buffer.cursor->id;
            cursor->position = {buffer.cursor->x, buffer.cursor->y};
        }
        if (buffer.shape) {
            writeShape(*buffer.shape, cursor);
        }
    }
}

VideoProducer::VideoProducer(const VideoProducerOptions& options)
    : state_(std::make_unique<State>()) {
    static const pw_core_events kCoreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.done = State::onDone;
        return events;
    }();
    static const auto makeEvents = [](bool ownMemory) {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = State::onState;
        events.param_changed = State::onParam;
        events.trigger_done = State::onCycleDone;
        if (ownMemory) {
            events.add_buffer = State::onAddBuffer;
            events.remove_buffer = State::onRemoveBuffer;
        }
        return events;
    };
    static const pw_stream_events kEvents = makeEvents(false);
    static const pw_stream_events kEventsWithMemory = makeEvents(true);
    pw_init(nullptr, nullptr);
    State& state = *state_;
    state.options = options;
    if (state.options.format == 0) {
        state.options.format = SPA_VIDEO_FORMAT_BGRx;
    }
    state.loop = pw_thread_loop_new("video-producer", nullptr);
    state.context = pw_context_new(pw_thread_loop_get_loop(state.loop), nullptr, 0);
    pw_thread_loop_start(state.loop);
    {
        const LoopLock lock(state.loop);
        state.core = pw_context_connect(state.context, nullptr, 0);
        if (state.core == nullptr) {
            throw std::runtime_error("video producer: no PipeWire daemon");
        }
        state.stream =
            pw_stream_new(state.core, options.name.c_str(),
                          pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME,
                                            options.name.c_str(), nullptr));
        pw_core_add_listener(state.core, &state.coreListener, &kCoreEvents, &state);
        pw_stream_add_listener(state.stream, &state.listener,
                               options.memoryShare ? &kEventsWithMemory : &kEvents, &state);
        uint8_t memory[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, memory, sizeof memory);
        const spa_pod* params[] = {state.enumFormat(&builder)};
        pw_stream_connect(
            state.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(
                PW_STREAM_FLAG_DRIVER |
                (options.memoryShare ? PW_STREAM_FLAG_ALLOC_BUFFERS : PW_STREAM_FLAG_MAP_BUFFERS)),
            params, 1);
    }
    if (!waitUntil([&] { return nodeId() != SPA_ID_INVALID; })) {
        throw std::runtime_error("video producer: its node doesn't come up");
    }
}

VideoProducer::~VideoProducer() {
    State& state = *state_;
    pw_thread_loop_lock(state.loop);
    if (state.stream != nullptr) {
        pw_stream_destroy(state.stream);
    }
    if (state.core != nullptr) {
        pw_core_disconnect(state.core);
    }
    pw_thread_loop_unlock(state.loop);
    pw_thread_loop_stop(state.loop);
    pw_context_destroy(state.context);
    pw_thread_loop_destroy(state.loop);
}

uint32_t VideoProducer::nodeId() const {
    const LoopLock lock(state_->loop);
    return pw_stream_get_node_id(state_->stream);
}

bool VideoProducer::streaming() const {
    return state_->state == PW_STREAM_STATE_STREAMING;
}

void VideoProducer::waitUntilStreaming() const {
    if (!waitUntil([&] { return streaming(); })) {
        throw std::runtime_error("video producer: nobody listens");
    }
}

// A listener that says it streams is reached only when what the daemon has said of it has arrived
// here too; a picture before that is lost.
bool VideoProducer::synchronize() {
    State& state = *state_;
    int sequence = 0;
    {
        const LoopLock lock(state.loop);
        sequence = pw_core_sync(state.core, PW_ID_CORE, 0);
    }
    return waitUntil([&] { return state.lastDone == sequence; });
}

// A cycle of the graph that begins before the last one has ended may take its picture away.
bool VideoProducer::runCycle() {
    State& state = *state_;
    int before = 0;
    {
        const LoopLock lock(state.loop);
        before = state.cyclesDone;
        pw_stream_trigger_process(state.stream);
    }
    return waitUntil([&] { return state.cyclesDone != before; }, 2s);
}

int VideoProducer::queuedBuffers() const {
    const LoopLock lock(state_->loop);
    pw_time time{};
    pw_stream_get_time_n(state_->stream, &time, sizeof time);
    return static_cast<int>(time.queued_buffers);
}

bool VideoProducer::send(const VideoBuffer& buffer) {
    State& state = *state_;
    if (!synchronize() || !waitUntil([&] { return streaming(); }, 2s)) {
        return false;
    }
    // Empty cycles go before the first picture: before the first call, queueing a buffer would
    // begin one by itself; and one that a listener joins may end twice, which takes away the next.
    while (state.cyclesDone < kEmptyCycles) {
        if (!runCycle()) {
            return false;
        }
    }
    const bool queued = waitUntil(
        [&] {
            const LoopLock lock(state.loop);
            // None while the listener has them all.
            pw_buffer* target = streaming() ? pw_stream_dequeue_buffer(state.stream) : nullptr;
            if (target == nullptr) {
                return false;
            }
            state.fill(*target->buffer, buffer);
            pw_stream_queue_buffer(state.stream, target);
            return true;
        },
        2s);
    bool sent = queued && runCycle();
    // The wake-ups of two cycles that lie close together may be taken as one, which leaves the
    // picture in the queue.
    for (int again = 0; sent && queuedBuffers() > 0 && again < 100; ++again) {
        sent = runCycle();
    }
    return sent && queuedBuffers() == 0;
}

void VideoProducer::pause() {
    {
        const LoopLock lock(state_->loop);
        pw_stream_set_active(state_->stream, false);
    }
    if (!waitUntil([&] { return !streaming(); })) {
        throw std::runtime_error("video producer: it doesn't pause");
    }
}

void VideoProducer::resume() {
    {
        const LoopLock lock(state_->loop);
        pw_stream_set_active(state_->stream, true);
    }
    waitUntilStreaming();
}

void VideoProducer::cutMemory(double share) {
    const LoopLock lock(state_->loop);
    for (const int fd : state_->memories) {
        if (ftruncate(fd, static_cast<off_t>(state_->bufferBytes() * share)) != 0) {
            throw std::runtime_error("video producer: the memory can't be cut");
        }
    }
}

void VideoProducer::resize(int width, int height) {
    State& state = *state_;
    {
        const LoopLock lock(state.loop);
        state.options.width = width;
        state.options.height = height;
        uint8_t memory[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, memory, sizeof memory);
        const spa_pod* params[] = {state.enumFormat(&builder)};
        pw_stream_update_params(state.stream, params, 1);
    }
    if (!waitUntil([&] { return state.agreedWidth == width && state.agreedHeight == height; })) {
        throw std::runtime_error("video producer: the new size isn't agreed on");
    }
}

}  // namespace rig
