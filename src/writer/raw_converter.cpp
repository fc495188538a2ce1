#include "writer/raw_converter.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <linux/videodev2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "ffmpeg/av_handles.h"
#include "pixels/rgb24.h"

namespace pelora {
namespace {

// libswscale's vector code may read this far behind the last pixel.
constexpr size_t kOverreadBytes = 64;

enum class Layout { kPacked2, kPacked3, kPlanar420, kPlanar420Swapped, kSemiPlanar };

struct RawFormat {
    uint32_t code;
    AVPixelFormat source;
    Layout layout;
};

constexpr RawFormat kRawFormats[] = {
    {V4L2_PIX_FMT_YUYV, AV_PIX_FMT_YUYV422, Layout::kPacked2},
    {V4L2_PIX_FMT_UYVY, AV_PIX_FMT_UYVY422, Layout::kPacked2},
    {V4L2_PIX_FMT_YUV420, AV_PIX_FMT_YUV420P, Layout::kPlanar420},
    {V4L2_PIX_FMT_YVU420, AV_PIX_FMT_YUV420P, Layout::kPlanar420Swapped},
    {V4L2_PIX_FMT_NV12, AV_PIX_FMT_NV12, Layout::kSemiPlanar},
    {V4L2_PIX_FMT_NV21, AV_PIX_FMT_NV21, Layout::kSemiPlanar},
    {V4L2_PIX_FMT_RGB24, AV_PIX_FMT_RGB24, Layout::kPacked3},
    {V4L2_PIX_FMT_BGR24, AV_PIX_FMT_BGR24, Layout::kPacked3},
};

const RawFormat* findRawFormat(uint32_t code) {
    const auto* found = std::find_if(std::begin(kRawFormats), std::end(kRawFormats),
                                     [code](const RawFormat& raw) { return raw.code == code; });
    return found == std::end(kRawFormats) ? nullptr : found;
}

// One plane of a picture in a buffer: where it begins, and how far apart and how many its rows are.
struct Plane {
    size_t offset = 0;
    int strideBytes = 0;
    int rows = 0;

    size_t end() const {
        return offset + static_cast<size_t>(strideBytes) * static_cast<size_t>(rows);
    }
};

std::array<Plane, 3> planesOf(Layout layout, const CameraFormat& format) {
    const int width = format.width;
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(format.height);
    const int rows = format.pictureHeight();
    const Plane lumaPlane{0, width, rows};
    const Plane firstChroma{luma, width / 2, rows / 2};
    const Plane secondChroma{luma + luma / 4, width / 2, rows / 2};
    switch (layout) {
        case Layout::kPacked2:
            return {Plane{0, 2 * width, rows}};
        case Layout::kPacked3:
            return {Plane{0, 3 * width, rows}};
        case Layout::kPlanar420:
            return {lumaPlane, firstChroma, secondChroma};
        case Layout::kPlanar420Swapped:
            return {lumaPlane, secondChroma, firstChroma};
        case Layout::kSemiPlanar:
            return {lumaPlane, Plane{luma, width, rows / 2}};
    }
    throwContractError("camera raw plane layout not implemented for " +
                       fourccString(format.pixelFormat));
}

// How many bytes from the start of the buffer can be read: memory is mapped in whole pages.
size_t readableBytes(const CameraFrame& frame) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (frame.mappedBytes + page - 1) / page * page;
}

}  // namespace

struct RawConverter::Source {
    std::array<Plane, 3> planes;
    size_t bytes = 0;  // of a whole picture
    SwsContextPtr converter;
};

bool RawConverter::supports(uint32_t pixelFormat) {
    return findRawFormat(pixelFormat) != nullptr;
}

RawConverter::RawConverter(const CameraFormat& format)
    : format_(format), source_(std::make_unique<Source>()) {
    const RawFormat* raw = findRawFormat(format.pixelFormat);
    if (raw == nullptr) {
        throwContractError("camera raw plane layout not implemented for " +
                           fourccString(format.pixelFormat));
    }
    source_->planes = planesOf(raw->layout, format);
    for (const Plane& plane : source_->planes) {
        source_->bytes = std::max(source_->bytes, plane.end());
    }
    const int width = format.pictureWidth();
    const int height = format.pictureHeight();
    source_->converter.reset(sws_getContext(width, height, raw->source, width, height,
                                            AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr,
                                            nullptr));
    if (!source_->converter) {
        throwContractError("sws_getContext failed for camera raw format");
    }
}

RawConverter::~RawConverter() = default;

bool RawConverter::decode(const CameraFrame& frame, std::vector<uint8_t>& rgb) {
    if (source_->bytes > frame.mappedBytes) {
        throwContractError("camera buffer is too small for its picture");
    }
    if (frame.bytesUsed < source_->bytes) {
        linuxDebugLog("V4l2CameraRecorder: dropped a frame that is cut off: bytes=" +
                      std::to_string(frame.bytesUsed));
        return false;
    }
    const uint8_t* data = frame.data;
    if (source_->bytes + kOverreadBytes > readableBytes(frame)) {
        paddedCopy_.resize(source_->bytes + kOverreadBytes);
        std::copy_n(data, source_->bytes, paddedCopy_.begin());
        data = paddedCopy_.data();
    }
    const uint8_t* planes[3] = {};
    int strides[3] = {};
    for (size_t index = 0; index < source_->planes.size(); ++index) {
        const Plane& plane = source_->planes[index];
        planes[index] = plane.rows > 0 ? data + plane.offset : nullptr;
        strides[index] = plane.strideBytes;
    }
    resizeRgb24(rgb, format_.pictureWidth(), format_.pictureHeight());
    uint8_t* const destination[] = {rgb.data()};
    const int destinationStride[] = {format_.pictureWidth() * 3};
    sws_scale(source_->converter.get(), planes, strides, 0, format_.pictureHeight(), destination,
              destinationStride);
    return true;
}

}  // namespace pelora
