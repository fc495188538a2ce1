#include "audio/audio_sample_queue.h"

#include <algorithm>

namespace pelora {

void AudioSampleQueue::reserveFor(size_t count) {
    if (readIndex_ > samples_.size() / 2) {
        samples_.erase(samples_.begin(),
                       samples_.begin() + static_cast<std::ptrdiff_t>(readIndex_));
        readIndex_ = 0;
    }
    const size_t wanted = samples_.size() + count;
    if (wanted > samples_.capacity()) {
        // reserve() alone grows to exactly what is asked, which would copy at every buffer.
        samples_.reserve(std::max(wanted, samples_.capacity() * 2));
    }
}

size_t AudioSampleQueue::takeFront(int16_t* out, size_t count) {
    const size_t taken = std::min(size(), count);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(readIndex_), taken, out);
    dropFront(taken);
    return taken;
}

void AudioSampleQueue::dropFront(size_t count) {
    readIndex_ += std::min(size(), count);
    if (readIndex_ == samples_.size()) {
        clear();
    }
}

void AudioSampleQueue::clear() {
    samples_.clear();
    readIndex_ = 0;
}

}  // namespace pelora
