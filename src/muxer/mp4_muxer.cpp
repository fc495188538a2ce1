#include "muxer/mp4_muxer.h"

#include <exception>
#include <optional>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "ffmpeg/av_error.h"
#include "ffmpeg/av_handles.h"
#include "muxer/audio_track.h"
#include "muxer/disk_sync.h"
#include "muxer/output_file.h"
#include "muxer/packet_writer.h"
#include "muxer/recovery.h"
#include "muxer/video_track.h"
#include "writer_wire/mp4_contract.h"

namespace pelora {
namespace {

AvFormatContextPtr makeFormatContext(const std::string& outputPath) {
    AVFormatContext* context = nullptr;
    const int result = avformat_alloc_output_context2(&context, nullptr, "mp4", outputPath.c_str());
    if (result < 0 || context == nullptr) {
        throwContractError("avformat_alloc_output_context2 failed: " + avErrorString(result) +
                           " path=" + outputPath);
    }
    return AvFormatContextPtr(context);
}

}  // namespace

// An open file. Members stand in the order of construction: the encoders go before the file is
// closed, and the format context, which owns the streams and borrows the file, goes last.
struct Mp4Muxer::State {
    State(const std::string& outputPath,
          int width,
          int height,
          int fps,
          int sampleRate,
          int channelCount,
          const EncoderOptions& options)
        : format(makeFormatContext(outputPath)), video(*format, width, height, fps, options) {
        if (sampleRate > 0 && channelCount > 0) {
            audio.emplace(*format, sampleRate, channelCount);
        }
        openFile(outputPath);
        if (avformat_write_header(format.get(), nullptr) < 0) {
            throwContractError("avformat_write_header failed");
        }
        // A failure shows with the first packet, as it does where the header stays in the buffer.
        avio_flush(format->pb);
        packets.emplace(*format, *file);
        AvFramePtr frame(av_frame_alloc());
        packet.reset(av_packet_alloc());
        if (!frame || !packet) {
            throwContractError("av_frame_alloc or av_packet_alloc failed");
        }
        video.setFrame(std::move(frame));
        packets->beginJournal(outputPath);
    }

    void openFile(const std::string& outputPath) {
        path = outputPath;
        file.emplace(outputPath);
        format->pb = file->io();
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
    }

    PacketSink sink() { return {*packets, *packet}; }

    void encodeQueuedAudio() {
        if (audio) {
            audio->encodeWholeFrames(sink());
        }
    }

    void drainEncoders() {
        if (audio) {
            audio->encodeWholeFrames(sink());
            audio->drain(sink());
        }
        video.drain(sink());
    }

    void finish() {
        try {
            drainEncoders();
        } catch (...) {
            // Most often the disk is full; room for the index is kept. The first failure is the one
            // that is reported.
            completeFile();
            throw;
        }
        const char* const failure = completeFile();
        if (failure != nullptr) {
            throwContractError(failure);
        }
        file->close();
    }

    // Writes the index, and brings the file to the disk before the journal goes. What failed, or
    // null.
    const char* completeFile() {
        constexpr const char* kFailure = "av_write_trailer failed";
        const bool written = packets->flush() && file->io()->error >= 0;
        const char* failure = written ? nullptr : kFailure;
        bool complete = false;
        if (!packets->torn() || !packets->journal()) {
            file->forgetFailure();
            complete = av_write_trailer(format.get()) >= 0;
        }
        const bool synced = packets->endSyncing();
        file->giveBackRoom();
        if (!complete) {
            failure = kFailure;
            complete = recoverFile();
        }
        // Where earlier data were lost the journal stays: by its checksums what is whole can be
        // told.
        if (packets->journal() && complete && syncData(file->descriptor()) == 0 && synced) {
            packets->journal()->remove();
        } else if (packets->journal()) {
            failure = kFailure;
        }
        return failure;
    }

    // By the journal, which knows the last packet that is whole.
    bool recoverFile() {
        if (!packets->journal()) {
            return false;
        }
        try {
            recoverInPlace(file->descriptor(), packets->journal()->descriptor(), path);
            return true;
        } catch (const std::exception& error) {
            linuxDebugLog(std::string("Mp4Muxer: ") + error.what());
            return false;
        }
    }

    AvFormatContextPtr format;
    std::string path;
    std::optional<OutputFile> file;
    std::optional<PacketWriter> packets;
    VideoTrack video;
    std::optional<AudioTrack> audio;
    AvPacketPtr packet;
};

Mp4Muxer::Mp4Muxer() = default;

Mp4Muxer::~Mp4Muxer() {
    try {
        close();
    } catch (const std::exception& error) {
        try {
            linuxDebugLog(std::string("Mp4Muxer: close failed in destructor: ") + error.what());
        } catch (...) {  // no memory for the line: it stays unsaid
        }
    }
}

void Mp4Muxer::open(const std::string& outputPath,
                    int width,
                    int height,
                    int fps,
                    int audioSampleRate,
                    int audioChannelCount,
                    const EncoderOptions& options) {
    mp4::checkSizes(outputPath, width, height, fps);
    if (isOpen()) {
        throwContractError("Mp4Muxer.open called while already open");
    }
    mp4::checkAudioFormat(audioSampleRate, audioChannelCount);
    state_ = std::make_unique<State>(outputPath, width, height, fps, audioSampleRate,
                                     audioChannelCount, options);
}

bool Mp4Muxer::isOpen() const {
    return state_ != nullptr;
}

void Mp4Muxer::writeVideoFrameRgb24(const uint8_t* data, int strideBytes) {
    writeVideoFrameRgb24(data, strideBytes, isOpen() ? state_->video.nextFrameNumber() : 0);
}

void Mp4Muxer::writeVideoFrameRgb24(const uint8_t* data, int strideBytes, int64_t frameNumber) {
    mp4::checkPicture(isOpen(), data, strideBytes, frameNumber,
                      isOpen() ? state_->video.nextFrameNumber() : 0);
    state_->video.encode(data, strideBytes, frameNumber, state_->sink());
}

void Mp4Muxer::writeVideoFrameYuv420(const Yuv420Picture& picture, int64_t frameNumber) {
    mp4::checkPicture(isOpen(), picture.luma, picture.lumaStrideBytes, frameNumber,
                      isOpen() ? state_->video.nextFrameNumber() : 0);
    state_->video.encode(picture, frameNumber, state_->sink());
}

void Mp4Muxer::writeAudioFrameInterleavedS16(const int16_t* samples,
                                             int sampleCountPerChannel,
                                             int channelCount,
                                             int sampleRate) {
    const bool hasSound = isOpen() && state_->audio;
    mp4::checkSound(isOpen(), samples, sampleCountPerChannel, channelCount, sampleRate,
                    hasSound ? state_->audio->channelCount() : 0,
                    hasSound ? state_->audio->sampleRate() : 0);
    state_->audio->append(
        samples, static_cast<size_t>(sampleCountPerChannel) * static_cast<size_t>(channelCount));
    flushAudioEncoder();
}

void Mp4Muxer::flushAudioEncoder() {
    if (isOpen()) {
        state_->encodeQueuedAudio();
    }
}

void Mp4Muxer::close() {
    // From here on the muxer counts as closed: whatever finishing throws, everything is released
    // when `state` goes, and no second trailer is ever tried (libavformat crashes on that).
    if (const std::unique_ptr<State> state = std::move(state_)) {
        state->finish();
    }
}

}  // namespace pelora
