#include "muxer/packet_interleaver.h"

#include <algorithm>

namespace pelora {
namespace {

// So long one stream waits for the other. Sound may wait: its packets come before the pictures that
// the encoder is still looking at. Pictures don't for long: what waits here is lost with the
// process.
constexpr int64_t kMostSoundWaitsMs = 10'000;
constexpr int64_t kMostPicturesWaitMs = 500;

}  // namespace

PacketInterleaver::PacketInterleaver(const AVFormatContext& format)
    : format_(format), queues_(format.nb_streams) {}

bool PacketInterleaver::add(AVPacket& packet) {
    AvPacketPtr own(av_packet_alloc());
    // By reference, or a copy where the encoder lent its own memory.
    if (!own || av_packet_make_refcounted(&packet) < 0) {
        return false;
    }
    av_packet_move_ref(own.get(), &packet);
    queuedBytes_ += own->size;
    queues_[static_cast<size_t>(own->stream_index)].push_back(std::move(own));
    return true;
}

bool PacketInterleaver::isDue(bool atEnd) const {
    if (atEnd || std::none_of(queues_.begin(), queues_.end(),
                              [](const auto& queue) { return queue.empty(); })) {
        return true;
    }
    return std::any_of(queues_.begin(), queues_.end(), [this](const auto& queue) {
        if (queue.empty()) {
            return false;
        }
        const AVStream& stream = *format_.streams[queue.front()->stream_index];
        const int64_t most = stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? kMostPicturesWaitMs
                                                                               : kMostSoundWaitsMs;
        return av_rescale_q(queue.back()->dts - queue.front()->dts, stream.time_base, {1, 1000}) >
               most;
    });
}

AvPacketPtr PacketInterleaver::take(bool atEnd) {
    if (!isDue(atEnd)) {
        return nullptr;
    }
    std::deque<AvPacketPtr>* earliest = nullptr;
    for (auto& queue : queues_) {
        if (queue.empty()) {
            continue;
        }
        if (earliest == nullptr ||
            av_compare_ts(queue.front()->dts,
                          format_.streams[queue.front()->stream_index]->time_base,
                          earliest->front()->dts,
                          format_.streams[earliest->front()->stream_index]->time_base) < 0) {
            earliest = &queue;
        }
    }
    if (earliest == nullptr) {
        return nullptr;
    }
    AvPacketPtr packet = std::move(earliest->front());
    earliest->pop_front();
    queuedBytes_ -= packet->size;
    return packet;
}

}  // namespace pelora
