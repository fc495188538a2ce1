#include "muxer/encoder_packets.h"

#include "base/contract_error.h"
#include "ffmpeg/av_handles.h"
#include "muxer/packet_writer.h"

namespace pelora {

void quietenInformation(AVCodecContext& encoder) {
    // libx264 and aac print some thirty lines of statistics for every file at AV_LOG_INFO.
    encoder.log_level_offset = AV_LOG_VERBOSE - AV_LOG_INFO;
}

void writeReadyPackets(AVCodecContext& encoder,
                       const AVStream& stream,
                       const PacketSink& sink,
                       const PacketMessages& messages) {
    for (;;) {
        const int received = avcodec_receive_packet(&encoder, &sink.packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return;
        }
        if (received < 0) {
            throwContractError(messages.receiveFailed);
        }
        if (encoder.codec_type == AVMEDIA_TYPE_VIDEO && sink.packet.duration == 0) {
            // libx264 leaves it open; without it the last picture would last for no time, and the
            // file would be one frame too short.
            sink.packet.duration = 1;
        }
        av_packet_rescale_ts(&sink.packet, encoder.time_base, stream.time_base);
        sink.packet.stream_index = stream.index;
        const bool written = sink.writer.write(sink.packet);
        av_packet_unref(&sink.packet);
        if (!written) {
            throwContractError(messages.writeFailed);
        }
    }
}

void drainEncoder(AVCodecContext& encoder,
                  const AVStream& stream,
                  const PacketSink& sink,
                  const PacketMessages& messages) {
    // A refusal here (the encoder is at its end already) shows in what follows.
    avcodec_send_frame(&encoder, nullptr);
    writeReadyPackets(encoder, stream, sink, messages);
}

}  // namespace pelora
