#include "rig/guest/decoded_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <stdexcept>

namespace rig {
namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        throw std::runtime_error(std::string("decodeVideo: ") + what);
    }
}

struct Closer {
    void operator()(AVFormatContext* file) const noexcept { avformat_close_input(&file); }
    void operator()(AVCodecContext* decoder) const noexcept { avcodec_free_context(&decoder); }
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
    void operator()(SwsContext* converter) const noexcept { sws_freeContext(converter); }
};
template <typename Handle>
using Owned = std::unique_ptr<Handle, Closer>;

Bytes rgbOf(const AVFrame& frame) {
    const Owned<SwsContext> converter(
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                       frame.width, frame.height, AV_PIX_FMT_RGB24, SWS_BILINEAR | SWS_ACCURATE_RND,
                       nullptr, nullptr, nullptr));
    require(converter != nullptr, "no converter");
    const size_t bytes = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 3;
    Bytes rgb(bytes + 128);  // libswscale may write a little behind the end
    uint8_t* const planes[] = {rgb.data()};
    const int strides[] = {frame.width * 3};
    sws_scale(converter.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
    rgb.resize(bytes);
    return rgb;
}

void receiveAll(AVCodecContext* decoder, DecodedVideo& video) {
    const Owned<AVFrame> frame(av_frame_alloc());
    while (avcodec_receive_frame(decoder, frame.get()) == 0) {
        video.width = frame->width;
        video.height = frame->height;
        video.frames.push_back(rgbOf(*frame));
    }
}

}  // namespace

DecodedVideo decodeVideo(const std::string& path) {
    AVFormatContext* opened = nullptr;
    require(avformat_open_input(&opened, path.c_str(), nullptr, nullptr) == 0, "cannot be opened");
    const Owned<AVFormatContext> file(opened);
    require(avformat_find_stream_info(opened, nullptr) >= 0, "no streams");
    const int stream = av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    require(stream >= 0, "no video stream");
    const AVCodecParameters* parameters = opened->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    const Owned<AVCodecContext> decoder(avcodec_alloc_context3(codec));
    require(avcodec_parameters_to_context(decoder.get(), parameters) >= 0 &&
                avcodec_open2(decoder.get(), codec, nullptr) == 0,
            "no decoder");
    DecodedVideo video;
    const AVStream& track = *opened->streams[stream];
    video.seconds = static_cast<double>(track.duration) * av_q2d(track.time_base);
    const Owned<AVPacket> packet(av_packet_alloc());
    while (av_read_frame(opened, packet.get()) == 0) {
        if (packet->stream_index == stream) {
            require(avcodec_send_packet(decoder.get(), packet.get()) == 0, "a damaged picture");
            receiveAll(decoder.get(), video);
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    receiveAll(decoder.get(), video);
    return video;
}

}  // namespace rig
