// The order in which the packets of two streams lie in a file.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "ffmpeg/av_handles.h"

namespace pelora {

// Orders packets by their decoding times as av_interleaved_write_frame() does: one goes out when
// every stream has one waiting, the earliest first, of equal ones that of the lower stream. Beside
// it the caller knows which packet goes out, and so where it lies in the file. Lives on the muxer's
// thread.
class PacketInterleaver {
  public:
    // Borrows the context, whose streams must all be there.
    explicit PacketInterleaver(const AVFormatContext& format);

    // Takes the packet's data; false without memory.
    bool add(AVPacket& packet);
    // The next packet in order, or null. `atEnd`: no stream is waited for any more.
    AvPacketPtr take(bool atEnd);
    // Of what is waiting.
    int64_t queuedBytes() const { return queuedBytes_; }

  private:
    bool isDue(bool atEnd) const;

    const AVFormatContext& format_;
    std::vector<std::deque<AvPacketPtr>> queues_;  // by stream
    int64_t queuedBytes_ = 0;
};

}  // namespace pelora
