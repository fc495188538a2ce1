#include "wayland/pipewire_frame_stream.h"

#include <spa/param/video/format-utils.h>
#include <sys/stat.h>
#include <cstring>
#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "wayland/cursor_meta.h"
#include "wayland/portal_stream_params.h"

namespace pelora {
namespace {

constexpr int kCursorLogInterval = 60;
// One to draw into, one on its way, one that is held here, and one in reserve.
constexpr int kEnoughBuffersToHoldOne = 4;

const PipeWireConnectionTexts kConnectionTexts = {
    "pw_main_loop_new failed",
    "pw_context_new failed",
    "pw_context_connect_fd failed",
    "pw_core_get_registry failed",
};

std::string cursorLogLine(uint64_t frame, const spa_meta* meta, const CursorMeta& cursor) {
    return "PipeWireFrameSource cursor meta: frame=" + std::to_string(frame) +
           " metaPresent=" + (meta != nullptr ? "1" : "0") +
           " metaSize=" + std::to_string(meta != nullptr ? meta->size : 0) +
           " dataOk=" + (cursor.dataOk ? "1" : "0") + " valid=" + (cursor.id != 0 ? "1" : "0") +
           " id=" + std::to_string(cursor.id) +
           " x=" + std::to_string(cursor.dataOk ? cursor.x : -1) +
           " y=" + std::to_string(cursor.dataOk ? cursor.y : -1);
}

// A compositor whose pointer alone moved sends a buffer without a picture: the memory is black or
// stale, though its stride and size look right.
bool announcesPicture(const spa_buffer& buffer, const spa_chunk& chunk) {
    if (chunk.size == 0 || (chunk.flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) {
        return false;
    }
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
    return header == nullptr || (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) == 0;
}

// Whether the file behind a mapping is shorter than the mapping, or can't be asked: reading beyond
// a file's end raises SIGBUS, which would end the host. Asked for each picture, for who made the
// file may cut it later.
bool endsBeforeItsMapping(const spa_data& data) {
    struct stat status {};
    return data.type == SPA_DATA_MemFd &&
           (fstat(static_cast<int>(data.fd), &status) != 0 ||
            status.st_size < static_cast<int64_t>(data.mapoffset) + int64_t{data.maxsize});
}

}  // namespace

PipeWireFrameStream::PipeWireFrameStream(UniqueFd remoteFd,
                                         uint32_t nodeId,
                                         std::shared_ptr<SharingState> sharing,
                                         PointerHandler onPointer,
                                         const PictureOptions& options)
    : nodeId_(nodeId),
      sharing_(std::move(sharing)),
      onPointer_(std::move(onPointer)),
      options_(options),
      videoFormat_(SPA_VIDEO_FORMAT_BGR),
      connection_(
          kConnectionTexts,
          [this](uint32_t id, const char* type, const spa_dict* properties) {
              onGlobal(id, type, properties);
          },
          std::move(remoteFd)),
      // Only to end a wait: iterate() looks at the state itself.
      sharingWatch_(connection_.loop(),
                    pw_loop_add_io(
                        connection_.loop(),
                        sharing_->descriptor(),
                        SPA_IO_IN,
                        false,
                        [](void*, int, uint32_t) {},
                        nullptr)) {
    connection_.setRemovedHandler([this](uint32_t id) { onGlobalRemoved(id); });
    // A node that isn't among what is there won't come any more: the session is over.
    connection_.whenAnswered([this] {
        if (stream_ == nullptr && error_.empty()) {
            linuxDebugLog("PipeWireFrameSource: the remote has no node " + std::to_string(nodeId_));
            error_ = "PipeWireFrameSource timed out waiting for portal stream";
        }
    });
}

PipeWireFrameStream::~PipeWireFrameStream() {
    held_.reset();
    streamListener_.remove();
    stream_.reset();
    try {
        connection_.iterate(0);
    } catch (const std::exception& failure) {
        linuxDebugLog(std::string("PipeWireFrameSource: releasing failed: ") + failure.what());
    }
}

void PipeWireFrameStream::iterate(int timeoutMs) {
    connection_.iterate(timeoutMs);
    if (queueFillsSilently_ && stream_ != nullptr) {
        takeQueued();
    }
    // A daemon that died disconnects the stream too, and says so in words of its own.
    if (sharing_->ended() || (disconnected_ && connection_.coreError().empty())) {
        endSharing();
    }
    if (error_.empty() && !connection_.coreError().empty()) {
        error_ = "PipeWire portal stream error: " + connection_.coreError();
    }
}

PipeWireFrameSnapshot PipeWireFrameStream::snapshot() {
    convertHeldPicture();
    PipeWireFrameSnapshot now;
    now.error = error_;
    now.streaming = streaming_;
    now.nativeWidth = nativeWidth_;
    now.nativeHeight = nativeHeight_;
    if (!rgb_.empty()) {
        now.rgb = rgb_.data();
        now.width = rgbWidth_;
        now.height = rgbHeight_;
    }
    if (pointerVisible_) {
        now.pointer = &pointerShape_;
        now.pointerX = pointerX_;
        now.pointerY = pointerY_;
    }
    return now;
}

void PipeWireFrameStream::onGlobal(uint32_t id, const char* type, const spa_dict* properties) {
    if (!isPipeWireNode(type) || id != nodeId_ || stream_ != nullptr) {
        return;
    }
    const char* serial = pipeWireProperty(properties, PW_KEY_OBJECT_SERIAL);
    if (serial == nullptr) {
        error_ = "PipeWire portal stream node has no object serial";
        return;
    }
    offers_ = std::make_unique<ProducerOffers>(connection_, nodeId_, [this](const char* text) {
        if (!streaming_) {
            error_ = text;
        }
    });
    connectStream(serial);
}

// The user stopped sharing, the window was closed, the monitor was turned, the compositor died. A
// session manager would now look for another source, a camera perhaps: the stream must not follow.
void PipeWireFrameStream::onGlobalRemoved(uint32_t id) {
    if (id == nodeId_ && stream_ != nullptr) {
        pw_stream_disconnect(stream_.get());
        endSharing();
    }
}

void PipeWireFrameStream::endSharing() {
    linuxDebugLog("PipeWireFrameSource: sharing has ended");
    error_ = "PipeWireFrameSource lost its portal stream: sharing ended";
    sharing_->end();
}

void PipeWireFrameStream::connectStream(const char* objectSerial) {
    if (objectSerial == nullptr) {
        throwContractError("PipeWireFrameSource.connectStream requires objectSerial");
    }
    if (connection_.core() == nullptr) {
        throwContractError("PipeWireFrameSource.connectStream requires core");
    }
    pw_properties* properties = pw_properties_new(PW_KEY_TARGET_OBJECT, objectSerial, nullptr);
    if (properties == nullptr) {
        throwContractError("pw_properties_new failed for portal stream");
    }
    // The properties belong to the call, whether it succeeds or not.
    stream_.reset(pw_stream_new(connection_.core(), "pelora-portal-screencast", properties));
    if (stream_ == nullptr) {
        throwContractError("pw_stream_new failed for portal screencast");
    }
    static const pw_stream_events kEvents = [](bool queueFillsSilently) {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = onStateChanged;
        events.param_changed = onParamChanged;
        events.add_buffer = onAddBuffer;
        events.remove_buffer = onRemoveBuffer;
        events.process = queueFillsSilently ? onDataThread : onProcess;
        return events;
    }(queueFillsSilently_);
    pw_stream_add_listener(stream_.get(), streamListener_.get(), &kEvents, this);
    PortalStreamParams params;
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
        (queueFillsSilently_ ? PW_STREAM_FLAG_RT_PROCESS : PW_STREAM_FLAG_NONE));
    if (pw_stream_connect(stream_.get(), PW_DIRECTION_INPUT, PW_ID_ANY, flags, params.data(),
                          PortalStreamParams::kCount) < 0) {
        throwContractError("pw_stream_connect failed for portal screencast");
    }
}

void PipeWireFrameStream::onStateChanged(void* data,
                                         pw_stream_state before,
                                         pw_stream_state now,
                                         const char* error) noexcept {
    auto* self = static_cast<PipeWireFrameStream*>(data);
    self->connection_.keepFailure([&] { self->stateChanged(before, now, error); });
}

void PipeWireFrameStream::stateChanged(pw_stream_state before,
                                       pw_stream_state now,
                                       const char* error) {
    if (now == PW_STREAM_STATE_STREAMING) {
        streaming_ = true;
    } else if (now == PW_STREAM_STATE_ERROR) {
        error_ = error == nullptr ? "PipeWire portal stream entered error state"
                                  : std::string("PipeWire portal stream error: ") + error;
    } else if (now == PW_STREAM_STATE_UNCONNECTED && before >= PW_STREAM_STATE_CONNECTING) {
        disconnected_ = true;
    } else if (before == PW_STREAM_STATE_STREAMING) {
        // The producer pauses, or the session manager has gone.
        linuxDebugLog(std::string("PipeWireFrameSource: the stream is ") +
                      pw_stream_state_as_string(now) + "; keeping the last picture");
    }
}

void PipeWireFrameStream::onParamChanged(void* data, uint32_t id, const spa_pod* param) noexcept {
    auto* self = static_cast<PipeWireFrameStream*>(data);
    if (id == SPA_PARAM_Format && param != nullptr) {
        self->connection_.keepFailure([&] { self->formatChanged(param); });
    }
}

void PipeWireFrameStream::formatChanged(const spa_pod* format) {
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(format, &info) < 0) {
        throwContractError("spa_format_video_raw_parse failed for portal stream");
    }
    convertHeldPicture();
    nativeWidth_ = static_cast<int>(info.size.width);
    nativeHeight_ = static_cast<int>(info.size.height);
    videoFormat_ = info.format;
}

void PipeWireFrameStream::onAddBuffer(void* data, pw_buffer* /*buffer*/) noexcept {
    ++static_cast<PipeWireFrameStream*>(data)->bufferCount_;
}

// Its memory is still there, for the last time.
void PipeWireFrameStream::onRemoveBuffer(void* data, pw_buffer* buffer) noexcept {
    auto* self = static_cast<PipeWireFrameStream*>(data);
    --self->bufferCount_;
    if (self->held_ && self->held_->lease.get() == buffer) {
        self->connection_.keepFailure([&] { self->convert(*self->held_); });
        self->held_->lease.forget();
        self->held_.reset();
    }
}

void PipeWireFrameStream::onProcess(void* data) noexcept {
    auto* self = static_cast<PipeWireFrameStream*>(data);
    self->connection_.keepFailure([&] { self->takeQueued(); });
}

// On PipeWire's data thread.
void PipeWireFrameStream::onDataThread(void* data) noexcept {
    static_cast<PipeWireFrameStream*>(data)->connection_.wake();
}

// Everything that is queued, oldest first: each buffer's pointer counts, and of the pictures only
// the newest, which waits in its buffer until somebody asks for it, as most of a fast screen's
// never are. A compositor with few buffers gets them all back at once: the library takes one over
// only a cycle of the graph after it was given back, and drops what was drawn into it before.
void PipeWireFrameStream::takeQueued() {
    for (BufferLease lease(stream_.get()); lease; lease = BufferLease(stream_.get())) {
        if (const auto plane = copyFrameBuffer(lease.get())) {
            held_ = Picture{std::move(lease), *plane};
        }
    }
    if (bufferCount_ < kEnoughBuffersToHoldOne) {
        convertHeldPicture();
    }
}

void PipeWireFrameStream::convertHeldPicture() {
    if (held_) {
        convert(*held_);
        held_.reset();
    }
}

void PipeWireFrameStream::convert(const Picture& picture) {
    if (endsBeforeItsMapping(picture.lease->buffer->datas[0])) {
        return;
    }
    CaptureArea area{0, 0, nativeWidth_, nativeHeight_};
    VideoPlane plane = picture.plane;
    if (options_.area) {
        area = *options_.area;
        if (!areaLiesInside(area, nativeWidth_, nativeHeight_)) {
            return;
        }
        plane = cropVideoPlane(plane, area, videoFormat_);
    }
    if (convertVideoPlane(plane, area.width, area.height, videoFormat_, rgb_)) {
        rgbWidth_ = area.width;
        rgbHeight_ = area.height;
    }
}

// Where the buffer's picture lies; nothing for one that has none, or none that can be read.
std::optional<VideoPlane> PipeWireFrameStream::copyFrameBuffer(const pw_buffer* buffer) {
    if (buffer == nullptr || buffer->buffer == nullptr) {
        throwContractError("PipeWireFrameSource.copyFrameBuffer requires buffer");
    }
    const spa_buffer& content = *buffer->buffer;
    if (content.n_datas < 1 || content.datas[0].data == nullptr ||
        endsBeforeItsMapping(content.datas[0])) {
        throwContractError("PipeWireFrameSource.copyFrameBuffer requires mapped data");
    }
    const spa_data& data = content.datas[0];
    if (data.chunk == nullptr) {
        throwContractError("PipeWireFrameSource.copyFrameBuffer requires chunk metadata");
    }
    readCursor(content);
    if (nativeWidth_ < 1 || nativeHeight_ < 1) {
        throwContractError("PipeWireFrameSource.copyFrameBuffer requires native dimensions");
    }
    // Copied once: the chunk lies in memory that the compositor can write to at any time.
    spa_chunk chunk;
    std::memcpy(&chunk, data.chunk, sizeof chunk);
    if (!announcesPicture(content, chunk)) {
        return std::nullopt;
    }
    const VideoPlane plane{static_cast<const uint8_t*>(data.data), data.maxsize, chunk.offset,
                           chunk.stride};
    if (!planeHoldsPicture(plane, nativeWidth_, nativeHeight_, videoFormat_)) {
        linuxDebugLog("PipeWireFrameSource: skipping a picture that lies outside its buffer");
        return std::nullopt;
    }
    return plane;
}

void PipeWireFrameStream::readCursor(const spa_buffer& buffer) {
    const spa_meta* meta = spa_buffer_find_meta(&buffer, SPA_META_Cursor);
    const CursorMeta cursor =
        meta != nullptr ? parseCursorMeta(meta->data, meta->size) : CursorMeta{};
    const uint64_t frame = ++frameCounter_;
    if ((frame == 1 || frame % kCursorLogInterval == 0) && linuxDebugLogEnabled()) {
        linuxDebugLog(cursorLogLine(frame, meta, cursor));
    }
    if (options_.pointer && cursor.dataOk) {
        pointerVisible_ = cursor.id != 0;
        pointerX_ = cursor.x;
        pointerY_ = cursor.y;
        if (auto shape = parseCursorShape(meta->data, meta->size)) {
            pointerShape_ = std::move(*shape);
        }
    }
    if (cursor.dataOk && cursor.id != 0) {
        onPointer_({true, static_cast<double>(cursor.x), static_cast<double>(cursor.y)});
    }
}

}  // namespace pelora
