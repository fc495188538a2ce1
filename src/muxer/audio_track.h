// The AAC stream of a file: queue, conversion, encoder, timestamps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ffmpeg/av_handles.h"
#include "muxer/encoder_packets.h"

namespace pelora {

// Part of the muxer's state; lives on the muxer's thread. Throws contract errors.
class AudioTrack {
  public:
    // Adds the stream to `format`, which must outlive this, and opens the AAC encoder. Rate in
    // hertz.
    AudioTrack(AVFormatContext& format, int sampleRate, int channelCount);

    int sampleRate() const { return sampleRate_; }
    int channelCount() const { return channelCount_; }

    // Queues interleaved PCM behind what is queued already.
    void append(const int16_t* samples, size_t sampleCount);
    // Encodes every whole encoder frame that is queued; the rest stays for the next call.
    void encodeWholeFrames(const PacketSink& sink);
    void drain(const PacketSink& sink);

  private:
    void openEncoder(AVFormatContext& format);
    void openResampler();
    void describeFrame();
    void encodeFront(int samplesPerChannel, const PacketSink& sink);
    size_t queuedSamples() const { return pending_.size() - consumed_; }

    AVStream* stream_ = nullptr;  // the format context's
    int sampleRate_;
    int channelCount_;
    AvCodecContextPtr encoder_;
    AvFramePtr frame_;
    SwrContextPtr resampler_;       // made at the first whole frame
    std::vector<int16_t> pending_;  // interleaved; the first `consumed_` values are spent
    size_t consumed_ = 0;
    int64_t nextPts_ = 0;  // in samples per channel
};

}  // namespace pelora
