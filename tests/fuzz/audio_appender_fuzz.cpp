// Buffers whose chunk claims anything: nothing outside of the block is read, and what is queued is
// what the block holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/audio_buffer_appender.h"

namespace {

struct Header {
    uint32_t offsetBytes;
    uint32_t sizeBytes;
    int32_t strideBytes;
    int32_t channelCount;
    uint32_t queuedBefore;
};

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Header header{};
    if (size < sizeof header) {
        return 0;
    }
    std::memcpy(&header, data, sizeof header);
    const size_t blockSize = size - sizeof header;
    // A block of its own, so that the sanitizer sees the first byte behind it.
    const std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize]);
    std::memcpy(block.get(), data + sizeof header, blockSize);

    pelora::AudioSampleQueue queue;
    const size_t before = header.queuedBefore % 64;
    for (size_t i = 0; i < before; ++i) {
        queue.append(static_cast<int16_t>(i));
    }
    const size_t frames =
        pelora::appendAudioChunk({block.get(), static_cast<uint32_t>(blockSize), header.offsetBytes,
                                  header.sizeBytes, header.strideBytes},
                                 header.channelCount, queue);
    if (frames == 0) {
        require(queue.size() == before);
        return 0;
    }
    const auto channels = static_cast<size_t>(header.channelCount);
    const auto stride = static_cast<size_t>(header.strideBytes);
    require(queue.size() == before + frames * channels);
    require(header.offsetBytes + frames * stride <= blockSize);
    std::vector<int16_t> queued(queue.size());
    require(queue.takeFront(queued.data(), queued.size()) == queued.size());
    for (size_t i = 0; i < frames * channels; ++i) {
        int16_t expected = 0;
        std::memcpy(&expected,
                    block.get() + header.offsetBytes + (i / channels) * stride + (i % channels) * 2,
                    sizeof expected);
        require(queued[before + i] == expected);
    }
    return 0;
}
