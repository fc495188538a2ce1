// The H.264 stream of a file: conversion, encoder, timestamps.
#pragma once

#include <cstdint>

#include "ffmpeg/av_handles.h"
#include "muxer/encoder_packets.h"

namespace pelora {

struct EncoderOptions;
struct Yuv420Picture;

// Part of the muxer's state; lives on the muxer's thread. Throws contract errors.
class VideoTrack {
  public:
    // Adds the stream to `format`, which must outlive this, and opens libx264. Sizes in pixels,
    // both even.
    VideoTrack(
        AVFormatContext& format, int width, int height, int fps, const EncoderOptions& options);

    // Allocates the picture that every frame is converted into. `frame` comes from the caller,
    // because its allocation is checked together with another one.
    void setFrame(AvFramePtr frame);
    // The least number that the next picture can have.
    int64_t nextFrameNumber() const { return nextFrameNumber_; }
    // Encodes one picture of packed RGB, rows `strideBytes` apart. Reads nothing beyond the last
    // pixel. `frameNumber`, its time, is at least nextFrameNumber().
    void encode(const uint8_t* data, int strideBytes, int64_t frameNumber, const PacketSink& sink);
    // The same for a picture in the encoder's format, which is read in place.
    void encode(const Yuv420Picture& picture, int64_t frameNumber, const PacketSink& sink);
    void drain(const PacketSink& sink);

  private:
    void describe(AVFrame& frame) const;
    void send(AVFrame& frame, int64_t frameNumber, const PacketSink& sink);

    AVStream* stream_ = nullptr;  // the format context's
    AvCodecContextPtr encoder_;
    AvFramePtr frame_;     // what packed pictures are converted into
    AvFramePtr borrowed_;  // what a picture of the caller's is handed over in
    int64_t nextFrameNumber_ = 0;
};

}  // namespace pelora
