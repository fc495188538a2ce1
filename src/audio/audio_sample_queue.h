// Interleaved 16-bit samples between PipeWire's buffers and the frames that need them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelora {

// First in, first out; oldest first. Taking from the front moves a read index, and the rest moves
// only when more than half of the storage has been read, so that each sample is moved less than
// once on average. Without an upper bound. One thread.
class AudioSampleQueue {
  public:
    size_t size() const { return samples_.size() - readIndex_; }

    void append(int16_t sample) { samples_.push_back(sample); }
    // Makes room for `count` more samples.
    void reserveFor(size_t count);
    // Copies the oldest min(size(), count) samples to `out`, removes them, returns how many.
    size_t takeFront(int16_t* out, size_t count);
    // Removes the oldest min(size(), count) samples.
    void dropFront(size_t count);
    void clear();

  private:
    std::vector<int16_t> samples_;
    size_t readIndex_ = 0;
};

}  // namespace pelora
