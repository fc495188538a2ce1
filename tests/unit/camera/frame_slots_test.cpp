#include "camera/frame_slots.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <tuple>
#include <vector>

namespace pelora {
namespace {

using testing::ElementsAre;

// The slots of pictures taken at these moments, in milliseconds; -1: left out.
std::vector<int64_t> slotsOf(int fps, const std::vector<double>& timesMs) {
    FrameSlots slots(fps);
    std::vector<int64_t> result;
    for (const double timeMs : timesMs) {
        const auto timeUs = static_cast<int64_t>(timeMs * 1000);
        const auto slot = slots.slotAt(timeUs);
        result.push_back(slot.value_or(-1));
        if (slot) {
            slots.take(timeUs, *slot);
        }
    }
    return result;
}

TEST(FrameSlots, BeginWithTheFirstPictureWheneverThatComes) {
    EXPECT_THAT(slotsOf(10, {123456789, 123456889}), ElementsAre(0, 1));
    FrameSlots slots(10);
    // One that couldn't be decoded is none.
    EXPECT_EQ(slots.slotAt(5'000'000), 0);
    EXPECT_EQ(slots.slotAt(7'000'000), 0);
    slots.take(7'000'000, 0);
    EXPECT_EQ(slots.slotAt(7'100'000), 1);
}

TEST(FrameSlots, LeaveAGapWhereNothingCame) {
    EXPECT_THAT(slotsOf(10, {0, 100, 500, 530, 1000}), ElementsAre(0, 1, 5, -1, 10));
}

TEST(FrameSlots, TakeThePictureNearestToThem) {
    EXPECT_THAT(slotsOf(10, {0, 340, 660, 1249}), ElementsAre(0, 3, 7, 12));
}

TEST(FrameSlots, NeverGoBack) {
    EXPECT_THAT(slotsOf(10, {0, 500, 400, 20, 510, 600}), ElementsAre(0, 5, -1, -1, -1, 6));
}

TEST(FrameSlots, ThinAFasterCamera) {
    EXPECT_THAT(slotsOf(25, {0, 33.3, 66.7, 100, 133.3, 166.7, 200}),
                ElementsAre(0, 1, 2, 3, -1, 4, 5));
    EXPECT_THAT(slotsOf(15, {0, 33.3, 66.7, 100, 133.3, 166.7}), ElementsAre(0, 1, -1, 2, -1, 3));
}

TEST(FrameSlots, AreAsFineAsTheRate) {
    EXPECT_THAT(slotsOf(100'000, {0, 0.01, 0.02, 5}), ElementsAre(0, 1, 2, 500));
    EXPECT_THAT(slotsOf(1, {0, 900, 2100}), ElementsAre(0, 1, 2));
}

TEST(FrameSlots, HoldADayAndMore) {
    constexpr double kWeekMs = 7.0 * 24 * 3600 * 1000;
    EXPECT_THAT(slotsOf(60, {0, kWeekMs}), ElementsAre(0, 7LL * 24 * 3600 * 60));
}

// A camera's rate, the film's, the standard deviation of its lateness in milliseconds.
class FilmLength : public testing::TestWithParam<std::tuple<double, int, double>> {};

TEST_P(FilmLength, IsLifes) {
    const auto [cameraRate, fps, jitterMs] = GetParam();
    constexpr double kSeconds = 600;
    std::mt19937 random(5);
    std::normal_distribution<double> lateness(0, jitterMs);
    FrameSlots slots(fps);
    int64_t last = -1;
    int64_t firstUs = 0;
    double recorded = 0;
    double farthest = 0;
    const auto pictures = static_cast<int>(cameraRate * kSeconds);
    for (int number = 0; number < pictures; ++number) {
        const double late = jitterMs > 0 ? std::abs(lateness(random)) : 0;
        const auto timeUs = static_cast<int64_t>(number * 1e6 / cameraRate + late * 1000);
        firstUs = number == 0 ? timeUs : firstUs;
        if (const auto slot = slots.slotAt(timeUs)) {
            ASSERT_GT(*slot, last);
            last = *slot;
            slots.take(timeUs, last);
            ++recorded;
            const double place = static_cast<double>(timeUs - firstUs) * fps / 1e6;
            farthest = std::max(farthest, std::abs(place - static_cast<double>(last)));
        }
    }
    EXPECT_NEAR(static_cast<double>(last + 1) / fps / kSeconds, 1, 0.01);
    // Nothing is lost that there was room for, but for what the jitter of a beat takes.
    const double room = std::min<double>(pictures, kSeconds * fps);
    EXPECT_GE(recorded / room, 0.99);
    EXPECT_LE(farthest, 0.6251);
}

INSTANTIATE_TEST_SUITE_P(All,
                         FilmLength,
                         testing::Values(std::tuple(30, 30, 0),
                                         std::tuple(30, 30, 1),
                                         std::tuple(30, 30, 2),
                                         std::tuple(30, 30, 4),
                                         std::tuple(29.97, 30, 1),
                                         std::tuple(30.03, 30, 1),
                                         std::tuple(15, 30, 0),
                                         std::tuple(15, 30, 4),
                                         std::tuple(60, 30, 0),
                                         std::tuple(60, 30, 1),
                                         std::tuple(60, 60, 1),
                                         std::tuple(30, 25, 0),
                                         std::tuple(30, 25, 1),
                                         std::tuple(30, 24, 2),
                                         std::tuple(30, 60, 1),
                                         std::tuple(25, 30, 1),
                                         std::tuple(50, 30, 1)));

// How far apart in life two pictures are that follow one another in the film: of a camera of twice
// the rate it is always the same one of two.
TEST(FrameSlots, TakeAnEvenChoiceOfAFasterCamera) {
    std::mt19937 random(7);
    std::normal_distribution<double> lateness(0, 1);
    std::vector<double> times;
    for (int number = 0; number < 2000; ++number) {
        times.push_back(1000 + number * 1000.0 / 60 + std::abs(lateness(random)));
    }
    const std::vector<int64_t> slots = slotsOf(30, times);
    double before = -1;
    for (size_t index = 2; index < times.size(); ++index) {
        if (slots[index] >= 0) {
            if (before >= 0) {
                EXPECT_NEAR(times[index] - before, 1000.0 / 30, 8);
            }
            before = times[index];
        }
    }
}

}  // namespace
}  // namespace pelora
