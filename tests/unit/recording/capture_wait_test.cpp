#include "recording/capture_wait.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <thread>

#include "base/clocks.h"

namespace pelora {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;

TEST(CaptureWait, SleepsUntilItsMomentAndNeverLess) {
    CaptureWait wait;
    for (int i = 0; i < 20; ++i) {
        const int64_t until = monotonicNowNs() + 2 * kNsPerMs;
        EXPECT_FALSE(wait.sleep(until, CaptureWait::kNothing));
        EXPECT_GE(monotonicNowNs(), until);
    }
}

TEST(CaptureWait, ReturnsAtOnceForAMomentThatIsPast) {
    CaptureWait wait;
    EXPECT_FALSE(wait.sleep(monotonicNowNs() - kNsPerMs, CaptureWait::kNothing));
    EXPECT_FALSE(wait.sleep(0, CaptureWait::kNothing));
    EXPECT_FALSE(wait.sleep(-5, CaptureWait::kNothing));
}

TEST(CaptureWait, UsesNoProcessorWhileItSleeps) {
    CaptureWait wait;
    const auto processorNs = [] {
        timespec time{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
    };
    const int64_t before = processorNs();
    wait.sleep(monotonicNowNs() + 100 * kNsPerMs, CaptureWait::kNothing);
    EXPECT_LT(processorNs() - before, 20 * kNsPerMs);
}

TEST(CaptureWait, IsWokenFromAnotherThread) {
    CaptureWait wait;
    std::thread waker([&] { wait.wake(); });
    EXPECT_FALSE(wait.sleep(CaptureWait::kForever, CaptureWait::kNothing));
    waker.join();
}

TEST(CaptureWait, TakesAWakeUpThatCameBeforeTheSleepAndOnlyOnce) {
    CaptureWait wait;
    wait.wake();
    wait.wake();
    EXPECT_FALSE(wait.sleep(CaptureWait::kForever, CaptureWait::kNothing));
    const int64_t until = monotonicNowNs() + 2 * kNsPerMs;
    wait.sleep(until, CaptureWait::kNothing);
    EXPECT_GE(monotonicNowNs(), until);
}

TEST(CaptureWait, EndsWhenAnyDescriptorIsReadable) {
    CaptureWait wait;
    const UniqueFd quiet(eventfd(0, EFD_CLOEXEC));
    const UniqueFd readable(eventfd(1, EFD_CLOEXEC));
    EXPECT_TRUE(wait.sleep(CaptureWait::kForever, {readable.get(), quiet.get()}));
    EXPECT_TRUE(wait.sleep(CaptureWait::kForever, {.audio = readable.get()}));
    EXPECT_TRUE(wait.sleep(CaptureWait::kForever, {.writer = readable.get()}));
    EXPECT_FALSE(wait.sleep(monotonicNowNs() + kNsPerMs, {.source = quiet.get()}));
}

}  // namespace
}  // namespace pelora
