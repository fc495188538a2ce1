#include "audio/audio_buffer_appender.h"

#include <algorithm>
#include <cstring>

namespace pelora {

size_t appendAudioChunk(const AudioChunk& chunk, int channelCount, AudioSampleQueue& queue) {
    if (chunk.data == nullptr || channelCount < 1 || chunk.strideBytes / channelCount < 2) {
        return 0;
    }
    const auto stride = static_cast<size_t>(chunk.strideBytes);
    const uint32_t offset = std::min(chunk.offsetBytes, chunk.maxSizeBytes);
    const uint32_t size = std::min(chunk.sizeBytes, chunk.maxSizeBytes - offset);
    const size_t frames = size / stride;
    const auto channels = static_cast<size_t>(channelCount);
    queue.reserveFor(frames * channels);
    const auto* frame = static_cast<const unsigned char*>(chunk.data) + offset;
    for (size_t i = 0; i < frames; ++i, frame += stride) {
        for (size_t channel = 0; channel < channels; ++channel) {
            int16_t sample = 0;
            std::memcpy(&sample, frame + channel * sizeof sample, sizeof sample);
            queue.append(sample);
        }
    }
    return frames;
}

}  // namespace pelora
