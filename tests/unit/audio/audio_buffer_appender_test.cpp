#include "audio/audio_buffer_appender.h"

#include <gtest/gtest.h>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace pelora {
namespace {

std::vector<int16_t> contentOf(AudioSampleQueue& queue) {
    std::vector<int16_t> content(queue.size());
    queue.takeFront(content.data(), content.size());
    return content;
}

// A block of exactly `sizeBytes` on the heap, so that a sanitizer sees one byte too many.
struct Block {
    explicit Block(size_t sizeBytes)
        : bytes(std::make_unique<unsigned char[]>(sizeBytes)), size(sizeBytes) {
        for (size_t i = 0; i + 1 < sizeBytes; i += 2) {
            const auto value = static_cast<int16_t>(i / 2);
            std::memcpy(bytes.get() + i, &value, sizeof value);
        }
    }
    AudioChunk chunk(uint32_t offset, uint32_t length, int32_t stride) const {
        return {bytes.get(), static_cast<uint32_t>(size), offset, length, stride};
    }
    std::unique_ptr<unsigned char[]> bytes;
    size_t size;
};

TEST(AudioBufferAppender, AppendsEveryChannelOfEveryFrame) {
    const Block block(16);
    AudioSampleQueue queue;
    EXPECT_EQ(appendAudioChunk(block.chunk(0, 16, 4), 2, queue), 4u);
    EXPECT_EQ(contentOf(queue), (std::vector<int16_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(AudioBufferAppender, BeginsAtTheOffsetAndStepsByTheStride) {
    const Block block(32);
    AudioSampleQueue queue;
    EXPECT_EQ(appendAudioChunk(block.chunk(4, 24, 8), 2, queue), 3u);
    EXPECT_EQ(contentOf(queue), (std::vector<int16_t>{2, 3, 6, 7, 10, 11}));
}

TEST(AudioBufferAppender, TakesTheFirstValuesOfAWideFrame) {
    const Block block(24);
    AudioSampleQueue queue;
    EXPECT_EQ(appendAudioChunk(block.chunk(0, 24, 12), 1, queue), 2u);
    EXPECT_EQ(contentOf(queue), (std::vector<int16_t>{0, 6}));
}

TEST(AudioBufferAppender, LeavesOutAFrameThatIsNotWhole) {
    const Block block(16);
    AudioSampleQueue queue;
    EXPECT_EQ(appendAudioChunk(block.chunk(0, 11, 4), 2, queue), 2u);
    EXPECT_EQ(queue.size(), 4u);
}

TEST(AudioBufferAppender, ReadsFromAnOddOffset) {
    const Block block(9);
    AudioSampleQueue queue;
    EXPECT_EQ(appendAudioChunk(block.chunk(1, 8, 4), 2, queue), 2u);
    EXPECT_EQ(queue.size(), 4u);
}

TEST(AudioBufferAppender, AddsBehindWhatIsQueued) {
    const Block block(4);
    AudioSampleQueue queue;
    appendAudioChunk(block.chunk(0, 4, 4), 2, queue);
    appendAudioChunk(block.chunk(0, 4, 4), 2, queue);
    EXPECT_EQ(contentOf(queue), (std::vector<int16_t>{0, 1, 0, 1}));
}

TEST(AudioBufferAppender, SkipsBuffersWithoutDataOrWithoutWholeSamples) {
    const Block block(16);
    AudioSampleQueue queue;
    EXPECT_EQ(appendAudioChunk({nullptr, 16, 0, 16, 4}, 2, queue), 0u);
    EXPECT_EQ(appendAudioChunk(block.chunk(0, 16, 3), 2, queue), 0u);
    EXPECT_EQ(appendAudioChunk(block.chunk(0, 16, 0), 2, queue), 0u);
    EXPECT_EQ(appendAudioChunk(block.chunk(0, 3, 4), 2, queue), 0u);
    EXPECT_EQ(appendAudioChunk(block.chunk(0, 0, 4), 2, queue), 0u);
    EXPECT_EQ(queue.size(), 0u);
}

TEST(AudioBufferAppender, SurvivesChannelCountsBelowOne) {
    const Block block(16);
    AudioSampleQueue queue;
    EXPECT_EQ(appendAudioChunk(block.chunk(0, 16, 4), 0, queue), 0u);
    EXPECT_EQ(appendAudioChunk(block.chunk(0, 16, 4), -2, queue), 0u);
    EXPECT_EQ(appendAudioChunk(block.chunk(0, 16, -4), -2, queue), 0u);
    EXPECT_EQ(queue.size(), 0u);
}

TEST(AudioBufferAppender, NeverReadsBeyondTheMappedBlock) {
    constexpr uint32_t kHuge = std::numeric_limits<uint32_t>::max();
    const Block block(16);
    AudioSampleQueue queue;
    EXPECT_EQ(appendAudioChunk(block.chunk(0, kHuge, 4), 2, queue), 4u);
    EXPECT_EQ(appendAudioChunk(block.chunk(8, kHuge, 4), 2, queue), 2u);
    EXPECT_EQ(appendAudioChunk(block.chunk(15, 16, 4), 2, queue), 0u);
    EXPECT_EQ(appendAudioChunk(block.chunk(16, 16, 4), 2, queue), 0u);
    EXPECT_EQ(appendAudioChunk(block.chunk(kHuge, kHuge, 4), 2, queue), 0u);
    EXPECT_EQ(appendAudioChunk(block.chunk(kHuge - 3, 8, 4), 2, queue), 0u);
    EXPECT_EQ(appendAudioChunk(block.chunk(0, 16, std::numeric_limits<int32_t>::max()), 2, queue),
              0u);
    EXPECT_EQ(appendAudioChunk(block.chunk(0, 16, std::numeric_limits<int32_t>::min()), 2, queue),
              0u);
    EXPECT_EQ(appendAudioChunk(block.chunk(0, 16, -4), 2, queue), 0u);
    EXPECT_EQ(queue.size(), 12u);
}

}  // namespace
}  // namespace pelora
