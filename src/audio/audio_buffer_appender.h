// From one delivered PipeWire buffer to queued samples, whatever the buffer claims about itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/audio_sample_queue.h"

namespace pelora {

// A mapped data block and its chunk. All numbers come from another process and may be anything.
struct AudioChunk {
    const void* data = nullptr;
    uint32_t maxSizeBytes = 0;  // what is mapped at `data`; only this one can be trusted
    uint32_t offsetBytes = 0;
    uint32_t sizeBytes = 0;
    int32_t strideBytes = 0;  // from one frame to the next
};

// Appends the first `channelCount` 16-bit values of every frame; returns how many frames. Nothing,
// without a failure, when there are no data, when a frame has no room for two bytes a channel, or
// when not one whole frame lies inside the mapped block. Never reads outside of it.
size_t appendAudioChunk(const AudioChunk& chunk, int channelCount, AudioSampleQueue& queue);

}  // namespace pelora
