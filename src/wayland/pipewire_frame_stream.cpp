#include "wayland/pipewire_frame_stream.h"

#include <spa/param/video/format-utils.h>
#include <cstring>
#include <optional>
#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "wayland/cursor_meta.h"
#include "wayland/portal_stream_params.h"

namespace pelora {
namespace {

constexpr int kCursorLogInterval = 60;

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

}  // namespace

PipeWireFrameSource::Stream::Stream(PipeWireFrameSource& source, UniqueFd remoteFd)
    : source_(source),
      connection_(
          kConnectionTexts,
          [this](uint32_t id, const char* type, const spa_dict* properties) {
              onGlobal(id, type, properties);
          },
          std::move(remoteFd)) {
    connection_.setRemovedHandler([this](uint32_t id) { onGlobalRemoved(id); });
}

void PipeWireFrameSource::Stream::onGlobal(uint32_t id,
                                           const char* type,
                                           const spa_dict* properties) {
    if (!isPipeWireNode(type) || id != source_.nodeId_ || stream_ != nullptr) {
        return;
    }
    const char* serial = pipeWireProperty(properties, PW_KEY_OBJECT_SERIAL);
    if (serial == nullptr) {
        source_.error_ = "PipeWire portal stream node has no object serial";
        return;
    }
    connectStream(serial);
}

// The user stopped sharing, or the window was closed. A session manager would now look for another
// source, a camera perhaps: the stream must not follow.
void PipeWireFrameSource::Stream::onGlobalRemoved(uint32_t id) {
    if (id == source_.nodeId_ && stream_ != nullptr) {
        linuxDebugLog("PipeWireFrameSource: the stream's node is gone; keeping the last picture");
        pw_stream_disconnect(stream_.get());
    }
}

void PipeWireFrameSource::Stream::connectStream(const char* objectSerial) {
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
    static const pw_stream_events kEvents = [](bool silently) {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = onStateChanged;
        events.param_changed = onParamChanged;
        events.process = silently ? onDataThread : onProcess;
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

void PipeWireFrameSource::Stream::onStateChanged(void* data,
                                                 pw_stream_state before,
                                                 pw_stream_state now,
                                                 const char* error) noexcept {
    auto* self = static_cast<Stream*>(data);
    self->connection_.keepFailure([&] { self->stateChanged(before, now, error); });
}

void PipeWireFrameSource::Stream::stateChanged(pw_stream_state before,
                                               pw_stream_state now,
                                               const char* error) {
    if (now == PW_STREAM_STATE_STREAMING) {
        source_.streamReady_ = true;
    } else if (now == PW_STREAM_STATE_ERROR) {
        source_.error_ = error == nullptr ? "PipeWire portal stream entered error state"
                                          : std::string("PipeWire portal stream error: ") + error;
    } else if (before == PW_STREAM_STATE_STREAMING) {
        // Silent compositors look like this, and so does the end of sharing.
        linuxDebugLog(std::string("PipeWireFrameSource: the stream is ") +
                      pw_stream_state_as_string(now) + "; keeping the last picture");
    }
}

void PipeWireFrameSource::Stream::onParamChanged(void* data,
                                                 uint32_t id,
                                                 const spa_pod* param) noexcept {
    auto* self = static_cast<Stream*>(data);
    if (id == SPA_PARAM_Format && param != nullptr) {
        self->connection_.keepFailure([&] { self->formatChanged(param); });
    }
}

void PipeWireFrameSource::Stream::formatChanged(const spa_pod* format) {
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(format, &info) < 0) {
        throwContractError("spa_format_video_raw_parse failed for portal stream");
    }
    source_.nativeWidth_ = static_cast<int>(info.size.width);
    source_.nativeHeight_ = static_cast<int>(info.size.height);
    source_.videoFormat_ = info.format;
}

void PipeWireFrameSource::Stream::onProcess(void* data) noexcept {
    auto* self = static_cast<Stream*>(data);
    self->connection_.keepFailure([&] { self->takeNewestPicture(); });
}

// On PipeWire's data thread.
void PipeWireFrameSource::Stream::onDataThread(void* data) noexcept {
    static_cast<Stream*>(data)->connection_.wake();
}

void PipeWireFrameSource::Stream::iterate(int timeoutMs) {
    connection_.iterate(timeoutMs);
    if (queueFillsSilently_ && stream_ != nullptr) {
        takeNewestPicture();
    }
}

// Everything that is queued, oldest first: each buffer's pointer counts, and of the pictures only
// the newest is worth its conversion. At most two buffers are kept from the compositor at a time.
void PipeWireFrameSource::Stream::takeNewestPicture() {
    std::optional<Picture> newest;
    for (BufferLease lease(stream_.get()); lease; lease = BufferLease(stream_.get())) {
        VideoPlane plane;
        if (findPicture(lease.get(), plane)) {
            newest = Picture{std::move(lease), plane};
        }
    }
    if (newest && convertVideoPlane(newest->plane, source_.nativeWidth_, source_.nativeHeight_,
                                    source_.videoFormat_, source_.latestFrame_)) {
        source_.latestWidth_ = source_.nativeWidth_;
        source_.latestHeight_ = source_.nativeHeight_;
    }
}

bool PipeWireFrameSource::Stream::findPicture(const pw_buffer* buffer, VideoPlane& plane) {
    if (buffer == nullptr || buffer->buffer == nullptr) {
        throwContractError("PipeWireFrameSource.copyFrameBuffer requires buffer");
    }
    const spa_buffer& content = *buffer->buffer;
    if (content.n_datas < 1 || content.datas[0].data == nullptr) {
        throwContractError("PipeWireFrameSource.copyFrameBuffer requires mapped data");
    }
    const spa_data& data = content.datas[0];
    if (data.chunk == nullptr) {
        throwContractError("PipeWireFrameSource.copyFrameBuffer requires chunk metadata");
    }
    readCursor(content);
    if (source_.nativeWidth_ < 1 || source_.nativeHeight_ < 1) {
        throwContractError("PipeWireFrameSource.copyFrameBuffer requires native dimensions");
    }
    // Copied once: the chunk lies in memory that the compositor can write to at any time.
    spa_chunk chunk;
    std::memcpy(&chunk, data.chunk, sizeof chunk);
    if (!announcesPicture(content, chunk)) {
        return false;
    }
    plane = {static_cast<const uint8_t*>(data.data), data.maxsize, chunk.offset, chunk.stride};
    if (!planeHoldsPicture(plane, source_.nativeWidth_, source_.nativeHeight_,
                           source_.videoFormat_)) {
        linuxDebugLog("PipeWireFrameSource: skipping a picture that lies outside its buffer");
        return false;
    }
    return true;
}

void PipeWireFrameSource::Stream::readCursor(const spa_buffer& buffer) {
    const spa_meta* meta = spa_buffer_find_meta(&buffer, SPA_META_Cursor);
    const CursorMeta cursor =
        meta != nullptr ? parseCursorMeta(meta->data, meta->size) : CursorMeta{};
    if (cursor.dataOk && cursor.id != 0) {
        source_.cursorPlace_.store(
            uint64_t{static_cast<uint32_t>(cursor.x)} << 32U | static_cast<uint32_t>(cursor.y),
            std::memory_order_relaxed);
        source_.cursorKnown_.store(true, std::memory_order_release);
    }
    const uint64_t frame = ++source_.frameCounter_;
    if ((frame == 1 || frame % kCursorLogInterval == 0) && linuxDebugLogEnabled()) {
        linuxDebugLog(cursorLogLine(frame, meta, cursor));
    }
}

}  // namespace pelora
