#include "muxer/audio_track.h"

#include <string>

#include "base/contract_error.h"
#include "ffmpeg/compat.h"

namespace pelora {
namespace {

constexpr int64_t kBitsPerSecond = 192000;

}  // namespace

AudioTrack::AudioTrack(AVFormatContext& format, int sampleRate, int channelCount)
    : sampleRate_(sampleRate), channelCount_(channelCount) {
    openEncoder(format);
    frame_.reset(av_frame_alloc());
    if (!frame_) {
        throwContractError("av_frame_alloc failed for audio");
    }
}

void AudioTrack::openEncoder(AVFormatContext& format) {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) {
        throwContractError(
            "avcodec_find_encoder_by_name(aac) failed; install FFmpeg with AAC encoding support");
    }
    stream_ = avformat_new_stream(&format, nullptr);
    if (stream_ == nullptr) {
        throwContractError("avformat_new_stream failed for audio");
    }
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) {
        throwContractError("avcodec_alloc_context3 failed for audio");
    }
    encoder_->codec_id = AV_CODEC_ID_AAC;
    encoder_->codec_type = AVMEDIA_TYPE_AUDIO;
    encoder_->sample_rate = sampleRate_;
    if (!ffmpeg::setDefaultChannelLayout(*encoder_, channelCount_)) {
        throwContractError("av_get_default_channel_layout failed");
    }
    encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder_->bit_rate = kBitsPerSecond;
    stream_->time_base = AVRational{1, sampleRate_};
    encoder_->time_base = stream_->time_base;
    quietenInformation(*encoder_);
    if ((format.oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (avcodec_open2(encoder_.get(), codec, nullptr) < 0) {
        throwContractError("avcodec_open2 failed for audio encoder " + std::string(codec->name));
    }
    if (avcodec_parameters_from_context(stream_->codecpar, encoder_.get()) < 0) {
        throwContractError("avcodec_parameters_from_context failed for audio");
    }
}

void AudioTrack::openResampler() {
    resampler_.reset(ffmpeg::allocateS16Resampler(*encoder_));
    if (!resampler_) {
        throwContractError("swr_alloc_set_opts failed");
    }
    if (swr_init(resampler_.get()) < 0) {
        resampler_.reset();
        throwContractError("swr_init failed");
    }
}

void AudioTrack::append(const int16_t* samples, size_t sampleCount) {
    // The spent front is dropped only when it outweighs what a move has to carry, so that each
    // value is moved a bounded number of times however much is queued.
    if (consumed_ >= queuedSamples()) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(consumed_));
        consumed_ = 0;
    }
    pending_.insert(pending_.end(), samples, samples + sampleCount);
}

void AudioTrack::encodeWholeFrames(const PacketSink& sink) {
    const int samplesPerChannel = encoder_->frame_size;
    if (samplesPerChannel < 1) {
        throwContractError("Mp4Muxer audio codec frame_size is invalid");
    }
    const size_t need = static_cast<size_t>(channelCount_) * static_cast<size_t>(samplesPerChannel);
    while (queuedSamples() >= need) {
        encodeFront(samplesPerChannel, sink);
    }
}

// av_frame_unref() resets a frame's format, layout and rate, without which av_frame_get_buffer()
// refuses it: they are set anew for every round.
void AudioTrack::describeFrame() {
    av_frame_unref(frame_.get());
    frame_->format = encoder_->sample_fmt;
    frame_->sample_rate = encoder_->sample_rate;
    if (ffmpeg::setChannelLayout(*frame_, *encoder_) < 0) {
        throwContractError("av_frame_get_buffer failed for audio frame");
    }
}

void AudioTrack::encodeFront(int samplesPerChannel, const PacketSink& sink) {
    if (!resampler_) {
        openResampler();
    }
    describeFrame();
    frame_->nb_samples = samplesPerChannel;
    if (av_frame_get_buffer(frame_.get(), 0) < 0) {
        throwContractError("av_frame_get_buffer failed for audio frame");
    }
    const auto* front = reinterpret_cast<const uint8_t*>(pending_.data() + consumed_);
    if (swr_convert(resampler_.get(), frame_->extended_data, samplesPerChannel, &front,
                    samplesPerChannel) < 0) {
        throwContractError("swr_convert failed");
    }
    consumed_ += static_cast<size_t>(channelCount_) * static_cast<size_t>(samplesPerChannel);
    frame_->pts = nextPts_;
    nextPts_ += samplesPerChannel;
    const int sent = avcodec_send_frame(encoder_.get(), frame_.get());
    av_frame_unref(frame_.get());
    if (sent < 0) {
        throwContractError("avcodec_send_frame failed for audio");
    }
    writeReadyPackets(
        *encoder_, *stream_, sink,
        {"avcodec_receive_packet failed for audio", "av_interleaved_write_frame failed for audio"});
}

void AudioTrack::drain(const PacketSink& sink) {
    drainEncoder(*encoder_, *stream_, sink,
                 {"avcodec_receive_packet failed during audio flush",
                  "av_interleaved_write_frame failed during audio flush"});
}

}  // namespace pelora
