// One MP4 file with one H.264 stream and, if asked for, one AAC stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "writer_wire/encoder_options.h"

namespace pelora {

// A 4:2:0 picture of the opened size; the chroma planes have half its width and half its height.
struct Yuv420Picture {
    const uint8_t* luma = nullptr;
    const uint8_t* cb = nullptr;
    const uint8_t* cr = nullptr;
    int lumaStrideBytes = 0;
    int chromaStrideBytes = 0;
};

// Over libavcodec (libx264, aac), libavformat, libswscale and libswresample. Lives on one thread,
// the capture thread of its owner; no locking. Every failure is a contract error.
class Mp4Muxer {
  public:
    Mp4Muxer();
    // Closes the file if it is open; a failure is logged, never thrown.
    ~Mp4Muxer();
    Mp4Muxer(const Mp4Muxer&) = delete;
    Mp4Muxer& operator=(const Mp4Muxer&) = delete;

    // Creates the file and writes its header. Sizes in pixels, both even. A rate and a channel
    // count of 0 mean no audio. `outputPath` is a file's path, whatever characters it holds, never
    // a URL. A failure releases everything; the muxer can be opened again.
    void open(const std::string& outputPath,
              int width,
              int height,
              int fps,
              int audioSampleRate,
              int audioChannelCount,
              const EncoderOptions& options = {});
    bool isOpen() const;
    // Encodes one picture of exactly the opened size, packed RGB, rows `strideBytes` apart. Its
    // time is its number: the one after the last picture's, or 0.
    void writeVideoFrameRgb24(const uint8_t* data, int strideBytes);
    // The same with a number of the caller's, from 0, which must be beyond the last picture's; the
    // picture before it is shown until then.
    void writeVideoFrameRgb24(const uint8_t* data, int strideBytes, int64_t frameNumber);
    // The same for a picture that is in the encoder's format already; it is read in place, and no
    // longer than the call takes.
    void writeVideoFrameYuv420(const Yuv420Picture& picture, int64_t frameNumber);
    // Queues interleaved PCM and encodes every whole encoder frame. Count and rate must be those of
    // open().
    void writeAudioFrameInterleavedS16(const int16_t* samples,
                                       int sampleCountPerChannel,
                                       int channelCount,
                                       int sampleRate);
    // Encodes the whole encoder frames that are queued.
    void flushAudioEncoder();
    // Drains the encoders and writes the trailer; nothing when not open. If that fails (a full
    // disk), throws once: the muxer is then abandoned, its memory and its descriptor released, and
    // isOpen() is false.
    void close();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pelora
