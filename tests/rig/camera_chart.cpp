#include "rig/camera_chart.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace rig {
namespace {

struct ContextDeleter {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

void require(bool condition, const char* what) {
    if (!condition) {
        throw std::runtime_error(std::string("chart: ") + what + " failed");
    }
}

int barAt(int x, int width) {
    return std::min(x * kChartBars / width, kChartBars - 1);
}

uint8_t clamped(double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// JFIF's conversion: BT.601 with the full range.
uint8_t jfifComponent(const ChartColor& color, int plane) {
    const double luma = 0.299 * color.red + 0.587 * color.green + 0.114 * color.blue;
    switch (plane) {
        case 0:
            return clamped(luma);
        case 1:
            return clamped((color.blue - luma) / 1.772 + 128);
        default:
            return clamped((color.red - luma) / 1.402 + 128);
    }
}

AVPixelFormat pixelFormat(const std::string& subsampling) {
    const AVPixelFormat format = av_get_pix_fmt(("yuvj" + subsampling + "p").c_str());
    require(format != AV_PIX_FMT_NONE, "the name of a subsampling");
    return format;
}

FramePtr chartFrame(int width, int height, AVPixelFormat format) {
    FramePtr frame(av_frame_alloc());
    require(frame != nullptr, "av_frame_alloc");
    frame->width = width;
    frame->height = height;
    frame->format = format;
    frame->color_range = AVCOL_RANGE_JPEG;
    require(av_frame_get_buffer(frame.get(), 0) == 0, "av_frame_get_buffer");
    const AVPixFmtDescriptor& description = *av_pix_fmt_desc_get(format);
    for (int plane = 0; plane < 3; ++plane) {
        const int shiftX = plane == 0 ? 0 : description.log2_chroma_w;
        const int shiftY = plane == 0 ? 0 : description.log2_chroma_h;
        for (int y = 0; y < (height + (1 << shiftY) - 1) >> shiftY; ++y) {
            for (int x = 0; x < (width + (1 << shiftX) - 1) >> shiftX; ++x) {
                const ChartColor color = chartColor(barAt(std::min(x << shiftX, width - 1), width));
                frame->data[plane][y * frame->linesize[plane] + x] = jfifComponent(color, plane);
            }
        }
    }
    return frame;
}

ContextPtr jpegEncoder(const AVFrame& frame) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    ContextPtr encoder(avcodec_alloc_context3(codec));
    require(encoder != nullptr, "avcodec_alloc_context3");
    encoder->width = frame.width;
    encoder->height = frame.height;
    encoder->pix_fmt = static_cast<AVPixelFormat>(frame.format);
    encoder->color_range = AVCOL_RANGE_JPEG;
    encoder->time_base = {1, 25};
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    encoder->global_quality = 2 * FF_QP2LAMBDA;
    // The tables that a decoder must know when a file has none.
    require(av_opt_set(encoder->priv_data, "huffman", "default", 0) == 0, "av_opt_set");
    require(avcodec_open2(encoder.get(), codec, nullptr) == 0, "avcodec_open2");
    return encoder;
}

}  // namespace

ChartColor chartColor(int bar) {
    const int bits = kChartBars - 1 - bar;
    return {(bits & 2) != 0 ? 255 : 0, (bits & 4) != 0 ? 255 : 0, (bits & 1) != 0 ? 255 : 0};
}

Bytes chartRgb24(int width, int height) {
    Bytes rgb;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const ChartColor color = chartColor(barAt(x, width));
            for (const int component : {color.red, color.green, color.blue}) {
                rgb.push_back(static_cast<uint8_t>(component));
            }
        }
    }
    return rgb;
}

Bytes chartJpeg(int width, int height, const std::string& subsampling) {
    const FramePtr frame = chartFrame(width, height, pixelFormat(subsampling));
    frame->quality = 2 * FF_QP2LAMBDA;
    frame->pts = 0;
    const ContextPtr encoder = jpegEncoder(*frame);
    const PacketPtr packet(av_packet_alloc());
    require(avcodec_send_frame(encoder.get(), frame.get()) == 0, "avcodec_send_frame");
    require(avcodec_receive_packet(encoder.get(), packet.get()) == 0, "avcodec_receive_packet");
    return Bytes(packet->data, packet->data + packet->size);
}

Bytes withoutHuffmanTables(const Bytes& jpeg) {
    constexpr uint8_t kHuffmanTables = 0xC4;
    constexpr uint8_t kStartOfScan = 0xDA;
    Bytes stripped(jpeg.begin(), jpeg.begin() + 2);
    size_t at = 2;
    while (jpeg.at(at + 1) != kStartOfScan) {
        const size_t length = 2U + (size_t{jpeg.at(at + 2)} << 8U) + jpeg.at(at + 3);
        if (jpeg.at(at + 1) != kHuffmanTables) {
            stripped.insert(stripped.end(), jpeg.begin() + static_cast<ptrdiff_t>(at),
                            jpeg.begin() + static_cast<ptrdiff_t>(at + length));
        }
        at += length;
    }
    stripped.insert(stripped.end(), jpeg.begin() + static_cast<ptrdiff_t>(at), jpeg.end());
    return stripped;
}

int chartError(const Bytes& rgb, int width, int height) {
    int largest = 0;
    for (int bar = 0; bar < kChartBars; ++bar) {
        const int x = (2 * bar + 1) * width / (2 * kChartBars);
        const ChartColor color = chartColor(bar);
        const int expected[] = {color.red, color.green, color.blue};
        for (const int y : {0, height / 2, height - 1}) {
            for (int component = 0; component < 3; ++component) {
                const int actual = rgb.at(static_cast<size_t>((y * width + x) * 3 + component));
                largest = std::max(largest, std::abs(actual - expected[component]));
            }
        }
    }
    return largest;
}

}  // namespace rig
