#include "audio/audio_sample_queue.h"

#include <gtest/gtest.h>
#include <deque>
#include <random>
#include <vector>

namespace pelora {
namespace {

void append(AudioSampleQueue& queue, int first, int count) {
    queue.reserveFor(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        queue.append(static_cast<int16_t>(first + i));
    }
}

TEST(AudioSampleQueue, GivesTheOldestFirstAndKeepsTheRest) {
    AudioSampleQueue queue;
    append(queue, 0, 5000);
    std::vector<int16_t> out(1600);
    EXPECT_EQ(queue.takeFront(out.data(), out.size()), 1600u);
    EXPECT_EQ(out.front(), 0);
    EXPECT_EQ(out.back(), 1599);
    EXPECT_EQ(queue.size(), 3400u);
    EXPECT_EQ(queue.takeFront(out.data(), 1), 1u);
    EXPECT_EQ(out.front(), 1600);
}

TEST(AudioSampleQueue, GivesNoMoreThanItHas) {
    AudioSampleQueue queue;
    append(queue, 7, 3);
    std::vector<int16_t> out(5, -1);
    EXPECT_EQ(queue.takeFront(out.data(), out.size()), 3u);
    EXPECT_EQ(out, (std::vector<int16_t>{7, 8, 9, -1, -1}));
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(queue.takeFront(out.data(), out.size()), 0u);
}

TEST(AudioSampleQueue, DropsFromTheFrontAndClears) {
    AudioSampleQueue queue;
    append(queue, 0, 10);
    queue.dropFront(4);
    int16_t next = -1;
    queue.takeFront(&next, 1);
    EXPECT_EQ(next, 4);
    queue.dropFront(100);
    EXPECT_EQ(queue.size(), 0u);
    append(queue, 0, 10);
    queue.clear();
    EXPECT_EQ(queue.size(), 0u);
}

// The same results as the plain queue, over a long mixed life with fixed seed.
TEST(AudioSampleQueue, BehavesLikeAPlainQueueOverALongLife) {
    std::mt19937 random(20240607);
    AudioSampleQueue queue;
    std::deque<int16_t> plain;
    int next = 0;
    for (int round = 0; round < 5000; ++round) {
        const int count = static_cast<int>(random() % 200);
        if (random() % 2 == 0) {
            append(queue, next, count);
            for (int i = 0; i < count; ++i) {
                plain.push_back(static_cast<int16_t>(next + i));
            }
            next = (next + count) % 30000;
        } else {
            std::vector<int16_t> out(static_cast<size_t>(count));
            const size_t taken = queue.takeFront(out.data(), out.size());
            ASSERT_EQ(taken, std::min(out.size(), plain.size()));
            for (size_t i = 0; i < taken; ++i) {
                ASSERT_EQ(out[i], plain.front());
                plain.pop_front();
            }
        }
        ASSERT_EQ(queue.size(), plain.size());
    }
}

}  // namespace
}  // namespace pelora
