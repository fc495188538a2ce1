#include "base/clocks.h"

#include <gtest/gtest.h>

namespace pelora {
namespace {

TEST(Clocks, MonotonicClockNeverGoesBackwards) {
    int64_t previous = monotonicNowMs();
    for (int i = 0; i < 100000; ++i) {
        const int64_t now = monotonicNowMs();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(Clocks, WallClockCountsMillisecondsOfTheUnixEpoch) {
    EXPECT_GT(wallClockNowMs(), 1'600'000'000'000);
    EXPECT_LT(wallClockNowMs(), 100'000'000'000'000);
}

}  // namespace
}  // namespace pelora
