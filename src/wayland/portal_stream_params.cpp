#include "wayland/portal_stream_params.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace pelora {
namespace {

constexpr int cursorMetaBytes(int width, int height) {
    return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + width * height * 4;
}
static_assert(cursorMetaBytes(64, 64) == 16432);
static_assert(cursorMetaBytes(1, 1) == 52);
static_assert(cursorMetaBytes(384, 384) == 589872);

const spa_pod* videoFormats(spa_pod_builder& builder) {
    const spa_rectangle defaultSize{640, 480};
    const spa_rectangle minimumSize{1, 1};
    const spa_rectangle maximumSize{8192, 8192};
    const spa_fraction defaultRate{30, 1};
    // Compositors that draw on demand offer exactly 0/1.
    const spa_fraction minimumRate{0, 1};
    const spa_fraction maximumRate{240, 1};
    // The first of an enumeration is its default, which doesn't count as an alternative: RGB stands
    // twice.
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(7, SPA_VIDEO_FORMAT_RGB, SPA_VIDEO_FORMAT_RGB, SPA_VIDEO_FORMAT_BGR,
                               SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                               SPA_VIDEO_FORMAT_BGRx),
        SPA_FORMAT_VIDEO_size,
        SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minimumSize, &maximumSize),
        SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minimumRate, &maximumRate)));
}

const spa_pod* headerMeta(spa_pod_builder& builder) {
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
}

const spa_pod* cursorMeta(spa_pod_builder& builder) {
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(cursorMetaBytes(64, 64), cursorMetaBytes(1, 1),
                                 cursorMetaBytes(384, 384))));
}

const spa_pod* buffers(spa_pod_builder& builder) {
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd | 1 << SPA_DATA_MemPtr)));
}

}  // namespace

static_assert(sizeof(spa_meta_header) == 32);

PortalStreamParams::PortalStreamParams() {
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer_.data(), static_cast<uint32_t>(buffer_.size()));
    params_ = {videoFormats(builder), headerMeta(builder), cursorMeta(builder), buffers(builder)};
}

}  // namespace pelora
