#include "writer_wire/mp4_contract.h"

#include "base/contract_error.h"

namespace pelora::mp4 {

void checkSizes(const std::string& outputPath, int width, int height, int fps) {
    if (outputPath.empty()) {
        throwContractError("Mp4Muxer.open requires non-empty outputPath");
    }
    if (width < 1) {
        throwContractError("Mp4Muxer.open requires width > 0");
    }
    if (height < 1) {
        throwContractError("Mp4Muxer.open requires height > 0");
    }
    if (fps < 1) {
        throwContractError("Mp4Muxer.open requires fps > 0");
    }
    if (width % 2 != 0) {
        throwContractError("Mp4Muxer.open width must be even for YUV420P H.264 encoding");
    }
    if (height % 2 != 0) {
        throwContractError("Mp4Muxer.open height must be even for YUV420P H.264 encoding");
    }
}

void checkAudioFormat(int sampleRate, int channelCount) {
    if (sampleRate < 0) {
        throwContractError("Mp4Muxer.open requires audioSampleRate >= 0");
    }
    if (channelCount < 0) {
        throwContractError("Mp4Muxer.open requires audioChannelCount >= 0");
    }
    if (sampleRate == 0 && channelCount > 0) {
        throwContractError("Mp4Muxer.open requires audioSampleRate when audioChannelCount > 0");
    }
    if (sampleRate > 0 && channelCount == 0) {
        throwContractError("Mp4Muxer.open requires audioChannelCount when audioSampleRate > 0");
    }
}

void checkPicture(bool isOpen,
                  const uint8_t* data,
                  int strideBytes,
                  int64_t frameNumber,
                  int64_t nextFrameNumber) {
    if (!isOpen) {
        throwContractError("Mp4Muxer.writeVideoFrameRgb24 called before open");
    }
    if (data == nullptr) {
        throwContractError("Mp4Muxer.writeVideoFrameRgb24 requires data");
    }
    if (strideBytes < 1) {
        throwContractError("Mp4Muxer.writeVideoFrameRgb24 requires strideBytes > 0");
    }
    if (frameNumber < nextFrameNumber) {
        throwContractError("Mp4Muxer.writeVideoFrameRgb24 requires frameNumber to increase");
    }
}

void checkSound(bool isOpen,
                const int16_t* samples,
                int sampleCountPerChannel,
                int channelCount,
                int sampleRate,
                int openedChannelCount,
                int openedSampleRate) {
    if (!isOpen) {
        throwContractError("Mp4Muxer.writeAudioFrameInterleavedS16 called before open");
    }
    if (openedChannelCount == 0) {
        throwContractError("Mp4Muxer.writeAudioFrameInterleavedS16 called without audio stream");
    }
    if (samples == nullptr) {
        throwContractError("Mp4Muxer.writeAudioFrameInterleavedS16 requires samples");
    }
    if (sampleCountPerChannel < 1) {
        throwContractError(
            "Mp4Muxer.writeAudioFrameInterleavedS16 requires sampleCountPerChannel > 0");
    }
    if (channelCount < 1) {
        throwContractError("Mp4Muxer.writeAudioFrameInterleavedS16 requires channelCount > 0");
    }
    if (sampleRate < 1) {
        throwContractError("Mp4Muxer.writeAudioFrameInterleavedS16 requires sampleRate > 0");
    }
    if (channelCount != openedChannelCount) {
        throwContractError("Mp4Muxer.writeAudioFrameInterleavedS16 channelCount mismatch");
    }
    if (sampleRate != openedSampleRate) {
        throwContractError("Mp4Muxer.writeAudioFrameInterleavedS16 sampleRate mismatch");
    }
}

}  // namespace pelora::mp4
