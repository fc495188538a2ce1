// What differs between the FFmpeg generations that we build with (4.3 to 7.1): channel layouts are
// a 64-bit mask up to 5.0 and an AVChannelLayout from 5.1 on, the resampler's constructor changed
// with them, and from 7.0 on what is written to a file is const. The only place that asks for a
// version.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/version.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
}

namespace pelora::ffmpeg {

// The bytes that an AVIOContext hands to its write callback.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WrittenByte = const uint8_t;
#else
using WrittenByte = uint8_t;
#endif

#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 28, 100)

// Gives the encoder the default layout of a channel count. False when there is none.
inline bool setDefaultChannelLayout(AVCodecContext& encoder, int channelCount) {
    av_channel_layout_default(&encoder.ch_layout, channelCount);
    return encoder.ch_layout.order == AV_CHANNEL_ORDER_NATIVE;
}

// How many channels a stream has, and giving it the default layout of so many.
inline int channelCount(const AVCodecParameters& parameters) {
    return parameters.ch_layout.nb_channels;
}
inline void setChannelCount(AVCodecParameters& parameters, int channelCount) {
    av_channel_layout_default(&parameters.ch_layout, channelCount);
}

// Gives a frame the encoder's layout; a negative AVERROR when that fails.
inline int setChannelLayout(AVFrame& frame, const AVCodecContext& encoder) {
    return av_channel_layout_copy(&frame.ch_layout, &encoder.ch_layout);
}

// A resampler, not yet initialised, from interleaved S16 to the encoder's format, at the encoder's
// layout and rate. Null when it can't be made.
inline SwrContext* allocateS16Resampler(AVCodecContext& encoder) {
    SwrContext* resampler = nullptr;
    swr_alloc_set_opts2(&resampler, &encoder.ch_layout, encoder.sample_fmt, encoder.sample_rate,
                        &encoder.ch_layout, AV_SAMPLE_FMT_S16, encoder.sample_rate, 0, nullptr);
    return resampler;
}

#else

inline bool setDefaultChannelLayout(AVCodecContext& encoder, int channelCount) {
    encoder.channels = channelCount;
    encoder.channel_layout = static_cast<uint64_t>(av_get_default_channel_layout(channelCount));
    return encoder.channel_layout != 0;
}

inline int channelCount(const AVCodecParameters& parameters) {
    return parameters.channels;
}
inline void setChannelCount(AVCodecParameters& parameters, int channelCount) {
    parameters.channels = channelCount;
    parameters.channel_layout = static_cast<uint64_t>(av_get_default_channel_layout(channelCount));
}

inline int setChannelLayout(AVFrame& frame, const AVCodecContext& encoder) {
    frame.channels = encoder.channels;
    frame.channel_layout = encoder.channel_layout;
    return 0;
}

inline SwrContext* allocateS16Resampler(AVCodecContext& encoder) {
    const auto layout = static_cast<int64_t>(encoder.channel_layout);
    return swr_alloc_set_opts(nullptr, layout, encoder.sample_fmt, encoder.sample_rate, layout,
                              AV_SAMPLE_FMT_S16, encoder.sample_rate, 0, nullptr);
}

#endif

}  // namespace pelora::ffmpeg
