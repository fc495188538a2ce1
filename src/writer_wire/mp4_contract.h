// What the muxer's operations ask of their arguments, in the words in which they refuse: the same
// in the process that writes the file and in the one that has it written.
#pragma once

#include <cstdint>
#include <string>

namespace pelora::mp4 {

// Mp4Muxer.open, before and after it is asked whether a file is open already.
void checkSizes(const std::string& outputPath, int width, int height, int fps);
void checkAudioFormat(int sampleRate, int channelCount);

// Mp4Muxer.writeVideoFrameRgb24. `nextFrameNumber` is the least number that the picture can have.
void checkPicture(bool isOpen,
                  const uint8_t* data,
                  int strideBytes,
                  int64_t frameNumber,
                  int64_t nextFrameNumber);

// Mp4Muxer.writeAudioFrameInterleavedS16. No opened channels: a file without sound.
void checkSound(bool isOpen,
                const int16_t* samples,
                int sampleCountPerChannel,
                int channelCount,
                int sampleRate,
                int openedChannelCount,
                int openedSampleRate);

}  // namespace pelora::mp4
