#include "muxer/video_track.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <string>
#include <thread>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "ffmpeg/av_error.h"
#include "muxer/mp4_muxer.h"
#include "pixels/yuv420.h"
#include "writer_wire/encoder_options.h"

namespace pelora {
namespace {

constexpr int kFrameAlignmentBytes = 32;

// How many pictures the encoder may hold back: they are lost with the process, and finishing the
// file waits for them. Left to itself libx264 holds a second of them and one for each thread, which
// is up to two seconds on large machines.
int mostPicturesHeld(int fps) {
    constexpr int64_t kMostHeldMs = 700;
    constexpr int64_t kMost = 1000;  // more than any encoder holds
    return static_cast<int>(std::min(fps * kMostHeldMs / 1000, kMost));
}

struct EncoderPace {
    int threads;    // each holds a picture, but for one
    int lookahead;  // in pictures
};

// How far a preset of libx264 looks ahead by itself, in pictures.
int lookaheadOf(const std::string& preset) {
    if (preset == "ultrafast" || preset == "superfast") {
        return 0;
    }
    if (preset == "veryfast") {
        return 10;
    }
    return preset == "faster" ? 20 : preset == "fast" ? 30 : 40;
}

// Half of what may be held goes to threads at the most: libx264 takes three for every two
// processors, and those of large machines suffice for more than life's pace by far.
EncoderPace paceFor(int fps, const std::string& preset) {
    const int most = mostPicturesHeld(fps);
    const auto processors = std::max(1U, std::thread::hardware_concurrency());
    const int usual = static_cast<int>(std::min(processors * 3 / 2, 128U));
    const int threads = std::clamp(usual, 1, most / 2 + 1);
    // Beside both, libx264 holds two for its own order.
    const int lookahead = std::clamp(most - threads - 1, 0, lookaheadOf(preset));
    return {threads, lookahead};
}

// 23 as "23", 18.5 as "18.5", whatever the locale.
std::string decimal(double number) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << number;
    return text.str();
}

const AVCodec& findEncoder() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        throwContractError(
            "avcodec_find_encoder_by_name(libx264) failed; install FFmpeg with libx264 (e.g. sudo "
            "apt install libx264-dev libavcodec-dev ffmpeg)");
    }
    return *codec;
}

// What the pictures are, so that a player shows their colours as they were: sRGB pixels, converted
// by convertRgb24ToYuv420 with the matrix of ITU-R BT.601 to limited range.
void tagColours(AVCodecContext& encoder) {
    encoder.color_range = AVCOL_RANGE_MPEG;
    encoder.colorspace = AVCOL_SPC_SMPTE170M;
    encoder.color_primaries = AVCOL_PRI_BT709;
    encoder.color_trc = AVCOL_TRC_IEC61966_2_1;
}

}  // namespace

VideoTrack::VideoTrack(
    AVFormatContext& format, int width, int height, int fps, const EncoderOptions& wanted) {
    const AVCodec& codec = findEncoder();
    linuxDebugLog("Mp4Muxer.open: video encoder=" + std::string(codec.name) + " " +
                  std::to_string(width) + "x" + std::to_string(height));
    stream_ = avformat_new_stream(&format, nullptr);
    if (stream_ == nullptr) {
        throwContractError("avformat_new_stream failed for video");
    }
    encoder_.reset(avcodec_alloc_context3(&codec));
    if (!encoder_) {
        throwContractError("avcodec_alloc_context3 failed for video");
    }
    encoder_->codec_id = AV_CODEC_ID_H264;
    encoder_->codec_type = AVMEDIA_TYPE_VIDEO;
    encoder_->width = width;
    encoder_->height = height;
    stream_->time_base = AVRational{1, fps};
    encoder_->time_base = stream_->time_base;
    encoder_->framerate = AVRational{fps, 1};
    encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder_->gop_size = fps;
    encoder_->max_b_frames = 0;
    const EncoderPace pace = paceFor(fps, wanted.preset);
    encoder_->thread_count = pace.threads;
    tagColours(*encoder_);
    quietenInformation(*encoder_);
    if ((format.oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    AvDictionary options;
    options.set("preset", wanted.preset.c_str());
    options.set("crf", decimal(wanted.crf).c_str());
    options.set("rc-lookahead", std::to_string(pace.lookahead).c_str());
    if (pace.lookahead == 0) {
        options.set("mbtree", "0");  // can't be without, and would say so
    }
    const int opened = avcodec_open2(encoder_.get(), &codec, options.address());
    if (opened < 0) {
        throwContractError("avcodec_open2 failed for video encoder " + std::string(codec.name) +
                           ": " + avErrorString(opened));
    }
    if (avcodec_parameters_from_context(stream_->codecpar, encoder_.get()) < 0) {
        throwContractError("avcodec_parameters_from_context failed for video");
    }
}

void VideoTrack::setFrame(AvFramePtr frame) {
    frame_ = std::move(frame);
    describe(*frame_);
    if (av_frame_get_buffer(frame_.get(), kFrameAlignmentBytes) < 0) {
        throwContractError("av_frame_get_buffer failed");
    }
}

void VideoTrack::describe(AVFrame& frame) const {
    frame.format = encoder_->pix_fmt;
    frame.width = encoder_->width;
    frame.height = encoder_->height;
    frame.color_range = encoder_->color_range;
    frame.colorspace = encoder_->colorspace;
    frame.color_primaries = encoder_->color_primaries;
    frame.color_trc = encoder_->color_trc;
}

void VideoTrack::encode(const uint8_t* data,
                        int strideBytes,
                        int64_t frameNumber,
                        const PacketSink& sink) {
    // libx264 copies its input, so this finds the picture writable and costs nothing; an encoder
    // that kept a reference would see it overwritten otherwise.
    if (av_frame_make_writable(frame_.get()) < 0) {
        throwContractError("av_frame_make_writable failed for video");
    }
    convertRgb24ToYuv420(data, strideBytes, encoder_->width, encoder_->height,
                         {frame_->data[0], frame_->data[1], frame_->data[2], frame_->linesize[0],
                          frame_->linesize[1]});
    send(*frame_, frameNumber, sink);
}

// The picture gets a buffer reference that owns nothing: libavcodec copies pictures without one.
void VideoTrack::encode(const Yuv420Picture& picture, int64_t frameNumber, const PacketSink& sink) {
    if (!borrowed_) {
        borrowed_.reset(av_frame_alloc());
    }
    const auto keep = [](void* /*opaque*/, uint8_t* /*data*/) {};
    auto* luma = const_cast<uint8_t*>(picture.luma);
    const auto height = static_cast<size_t>(encoder_->height);
    AVBufferRef* buffer =
        borrowed_ ? av_buffer_create(luma, static_cast<size_t>(picture.lumaStrideBytes) * height,
                                     keep, nullptr, AV_BUFFER_FLAG_READONLY)
                  : nullptr;
    if (buffer == nullptr) {
        throwContractError("av_frame_get_buffer failed");
    }
    const AvFrameContents contents(*borrowed_);
    describe(*borrowed_);
    borrowed_->buf[0] = buffer;
    borrowed_->data[0] = luma;
    borrowed_->data[1] = const_cast<uint8_t*>(picture.cb);
    borrowed_->data[2] = const_cast<uint8_t*>(picture.cr);
    borrowed_->linesize[0] = picture.lumaStrideBytes;
    borrowed_->linesize[1] = picture.chromaStrideBytes;
    borrowed_->linesize[2] = picture.chromaStrideBytes;
    send(*borrowed_, frameNumber, sink);
    // libx264 has copied its input by now. An encoder that kept it would see it overwritten.
    if (av_buffer_get_ref_count(buffer) != 1) {
        throwContractError("video encoder kept a borrowed picture");
    }
}

void VideoTrack::send(AVFrame& frame, int64_t frameNumber, const PacketSink& sink) {
    frame.pts = frameNumber;
    nextFrameNumber_ = frameNumber + 1;
    if (avcodec_send_frame(encoder_.get(), &frame) < 0) {
        throwContractError("avcodec_send_frame failed for video");
    }
    writeReadyPackets(
        *encoder_, *stream_, sink,
        {"avcodec_receive_packet failed for video", "av_interleaved_write_frame failed for video"});
}

void VideoTrack::drain(const PacketSink& sink) {
    drainEncoder(*encoder_, *stream_, sink,
                 {"avcodec_receive_packet failed during video flush",
                  "av_interleaved_write_frame failed during video flush"});
}

}  // namespace pelora
