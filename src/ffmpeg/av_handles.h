// The owners of libav* handles, each freed by the call that the library names for it.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace pelora {

struct AvFormatContextDeleter {
    void operator()(AVFormatContext* context) const noexcept { avformat_free_context(context); }
};
using AvFormatContextPtr = std::unique_ptr<AVFormatContext, AvFormatContextDeleter>;

// Of avio_alloc_context(): frees the buffer with it, and neither flushes nor closes anything. The
// format context only borrows it.
struct AvIoContextDeleter {
    void operator()(AVIOContext* io) const noexcept {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
using AvIoContextPtr = std::unique_ptr<AVIOContext, AvIoContextDeleter>;

struct AvCodecContextDeleter {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextDeleter>;

struct AvFrameDeleter {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameDeleter>;

// What a frame refers to, given up on every path; the frame itself stays.
class AvFrameContents {
  public:
    explicit AvFrameContents(AVFrame& frame) : frame_(frame) {}
    ~AvFrameContents() { av_frame_unref(&frame_); }
    AvFrameContents(const AvFrameContents&) = delete;
    AvFrameContents& operator=(const AvFrameContents&) = delete;

  private:
    AVFrame& frame_;
};

struct AvPacketDeleter {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketDeleter>;

struct SwsContextDeleter {
    void operator()(SwsContext* context) const noexcept { sws_freeContext(context); }
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

struct SwrContextDeleter {
    void operator()(SwrContext* context) const noexcept { swr_free(&context); }
};
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;

// Encoder options; what the encoder didn't take is freed with the rest.
class AvDictionary {
  public:
    AvDictionary() = default;
    ~AvDictionary() { av_dict_free(&dictionary_); }
    AvDictionary(const AvDictionary&) = delete;
    AvDictionary& operator=(const AvDictionary&) = delete;

    void set(const char* key, const char* value) { av_dict_set(&dictionary_, key, value, 0); }
    AVDictionary** address() { return &dictionary_; }

  private:
    AVDictionary* dictionary_ = nullptr;
};

}  // namespace pelora
