#include "writer/mjpeg_decoder.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include <cstring>
#include <limits>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "ffmpeg/av_error.h"
#include "ffmpeg/av_handles.h"
#include "pixels/rgb24.h"

namespace pelora {
namespace {

// A damaged header can claim 65535 x 65535 pixels; memory for this many times the negotiated size
// is the most that a frame gets.
constexpr int64_t kLargestPictureFactor = 16;

// The "J" formats say "full range" a second time; libswscale wants it said by the range alone.
AVPixelFormat withoutRange(int format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            return AV_PIX_FMT_YUV411P;
        default:
            return static_cast<AVPixelFormat>(format);
    }
}

// Whether the frame holds JPEG's EOI marker; behind it there may be padding.
bool hasEndMarker(const CameraFrame& frame) {
    for (size_t at = frame.bytesUsed; at >= 2; --at) {
        if (frame.data[at - 2] == 0xFF && frame.data[at - 1] == 0xD9) {
            return true;
        }
    }
    return false;
}

void logDropped(const CameraFrame& frame, const std::string& reason) {
    linuxDebugLog("V4l2CameraRecorder: dropped an undecodable MJPEG frame: bytes=" +
                  std::to_string(frame.bytesUsed) + " error=" + reason);
}

AvCodecContextPtr openDecoder(const CameraFormat& format) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (codec == nullptr) {
        throwContractError("avcodec_find_decoder(MJPEG) failed");
    }
    AvCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        throwContractError("avcodec_alloc_context3 failed for MJPEG");
    }
    // Damaged frames are everyday life; libavcodec would tell the host's standard error of each
    // one.
    context->log_level_offset = AV_LOG_TRACE;
    context->max_pixels = int64_t{format.width} * format.height * kLargestPictureFactor;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        throwContractError("avcodec_open2 failed for MJPEG");
    }
    return context;
}

// What a converter was made for; a frame that differs needs another one.
struct PictureKind {
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool fullRange = false;
    bool operator==(const PictureKind&) const = default;
};

}  // namespace

struct MjpegDecoder::Handles {
    AvCodecContextPtr decoder;
    AvPacketPtr packet;
    AvFramePtr picture;
    SwsContextPtr converter;
    PictureKind converterKind;
};

MjpegDecoder::MjpegDecoder(const CameraFormat& format)
    : format_(format), handles_(std::make_unique<Handles>()) {
    handles_->decoder = openDecoder(format);
    handles_->packet.reset(av_packet_alloc());
    handles_->picture.reset(av_frame_alloc());
    if (!handles_->packet || !handles_->picture) {
        throwContractError("av_packet_alloc or av_frame_alloc failed for MJPEG");
    }
}

MjpegDecoder::~MjpegDecoder() = default;

bool MjpegDecoder::decode(const CameraFrame& frame, std::vector<uint8_t>& rgb) {
    if (frame.bytesUsed > frame.mappedBytes) {
        logDropped(frame, "larger than its buffer");
        return false;
    }
    // Of a truncated frame libavcodec makes a picture that is grey below the cut, unless it is
    // asked to be strict. Cameras that send no end marker, always or sometimes, exist: where it is
    // missing, being strict tells whether the picture is.
    AVCodecContext& decoder = *handles_->decoder;
    decoder.err_recognition = hasEndMarker(frame) ? decoder.err_recognition & ~AV_EF_EXPLODE
                                                  : decoder.err_recognition | AV_EF_EXPLODE;
    const int result = decodePicture(frame);
    if (result < 0) {
        logDropped(frame, avErrorString(result));
        return false;
    }
    convertPicture(rgb);
    av_frame_unref(handles_->picture.get());
    return true;
}

int MjpegDecoder::decodePicture(const CameraFrame& frame) {
    AVPacket* packet = handles_->packet.get();
    if (frame.bytesUsed > static_cast<size_t>(std::numeric_limits<int>::max()) ||
        av_new_packet(packet, static_cast<int>(frame.bytesUsed)) < 0) {
        throwContractError("av_new_packet failed for MJPEG");
    }
    std::memcpy(packet->data, frame.data, frame.bytesUsed);
    const int sent = avcodec_send_packet(handles_->decoder.get(), packet);
    av_packet_unref(packet);
    if (sent < 0) {
        return sent;
    }
    return avcodec_receive_frame(handles_->decoder.get(), handles_->picture.get());
}

void MjpegDecoder::convertPicture(std::vector<uint8_t>& rgb) {
    const AVFrame& picture = *handles_->picture;
    // A picture of the negotiated size is cropped to the recorded one; any other is scaled to it.
    const bool asNegotiated = picture.width == format_.width && picture.height == format_.height;
    const int pictureWidth = format_.pictureWidth();
    const int pictureHeight = format_.pictureHeight();
    const PictureKind kind{asNegotiated ? pictureWidth : picture.width,
                           asNegotiated ? pictureHeight : picture.height,
                           withoutRange(picture.format), picture.color_range != AVCOL_RANGE_MPEG};
    if (!handles_->converter || !(kind == handles_->converterKind)) {
        // Frees the old converter where it cannot be used again, also when it fails.
        handles_->converter.reset(sws_getCachedContext(
            handles_->converter.release(), kind.width, kind.height, kind.format, pictureWidth,
            pictureHeight, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!handles_->converter) {
            throwContractError("sws_getCachedContext failed for MJPEG");
        }
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(handles_->converter.get(), coefficients, kind.fullRange ? 1 : 0,
                                 coefficients, 1, 0, 1 << 16, 1 << 16);
        handles_->converterKind = kind;
    }
    resizeRgb24(rgb, pictureWidth, pictureHeight);
    uint8_t* const destination[] = {rgb.data()};
    const int destinationStride[] = {pictureWidth * 3};
    sws_scale(handles_->converter.get(), picture.data, picture.linesize, 0, kind.height,
              destination, destinationStride);
}

}  // namespace pelora
