// The way of a packet from an encoder into the file, the same for both streams.
#pragma once

struct AVCodecContext;
struct AVPacket;
struct AVStream;

namespace pelora {

class PacketWriter;

// Where packets go: borrowed from the muxer for one call.
struct PacketSink {
    PacketWriter& writer;
    AVPacket& packet;  // reused for every packet
};

// What is thrown when receiving or writing fails.
struct PacketMessages {
    const char* receiveFailed;
    const char* writeFailed;
};

// Keeps an encoder's running commentary off the host's standard error, without touching the
// process-wide log level: information is reported as if it were verbose; warnings and errors stay.
void quietenInformation(AVCodecContext& encoder);

// Writes every packet that the encoder has ready, with its times converted to the stream's.
void writeReadyPackets(AVCodecContext& encoder,
                       const AVStream& stream,
                       const PacketSink& sink,
                       const PacketMessages& messages);

// Tells the encoder that no more frames follow and writes what it still held back.
void drainEncoder(AVCodecContext& encoder,
                  const AVStream& stream,
                  const PacketSink& sink,
                  const PacketMessages& messages);

}  // namespace pelora
