#include "input/input_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/clocks.h"

namespace pelora {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

InputEvent at(int64_t timeUs, int code) {
    return {1, code, 1, timeUs};
}

std::vector<int> codesOf(const std::vector<InputEvent>& events) {
    std::vector<int> codes;
    for (const InputEvent& event : events) {
        codes.push_back(event.code);
    }
    return codes;
}

TEST(InputEventOrder, GivesWhatHappenedBeforeAMomentByItsTime) {
    InputEventOrder order;
    EXPECT_TRUE(order.empty());
    order.incoming() = {at(30, 3), at(10, 1), at(40, 4), at(20, 2)};
    EXPECT_THAT(codesOf(order.takeBefore(30)), ElementsAre(1, 2));
    EXPECT_FALSE(order.empty());
    EXPECT_THAT(codesOf(order.takeBefore(30)), IsEmpty());
    EXPECT_THAT(codesOf(order.takeBefore(INT64_MAX)), ElementsAre(3, 4));
    EXPECT_TRUE(order.empty());
}

TEST(InputEventOrder, WaitsForWhatHappenedEarlierElsewhere) {
    InputEventOrder order;
    // Read in a round that began at 100, while the other device was already behind us.
    order.incoming().push_back(at(105, 2));
    EXPECT_THAT(codesOf(order.takeBefore(100)), IsEmpty());
    order.incoming().push_back(at(103, 1));
    EXPECT_THAT(codesOf(order.takeBefore(110)), ElementsAre(1, 2));
}

TEST(InputEventOrder, KeepsTheOrderOfReadingWithinOneMoment) {
    InputEventOrder order;
    for (int code = 1; code <= 20; ++code) {
        order.incoming().push_back(at(7, code));
    }
    const std::vector<int> codes = codesOf(order.takeBefore(8));
    EXPECT_EQ(codes.size(), 20U);
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
}

TEST(InputEventOrder, NeverGoesBackBehindWhatWasTakenBefore) {
    InputEventOrder order;
    order.incoming().push_back(at(50, 1));
    EXPECT_EQ(order.takeBefore(60).at(0).timeUs, 50);
    order.incoming() = {at(20, 2), at(70, 3)};
    const std::vector<InputEvent> late = order.takeBefore(80);
    ASSERT_EQ(late.size(), 2U);
    EXPECT_EQ(late[0].timeUs, 50);
    EXPECT_EQ(late[1].timeUs, 70);
}

TEST(WallClockOfEvents, IsTheWallClock) {
    WallClockOfEvents clock;
    const int64_t before = wallClockNowMs();
    clock.update();
    const int64_t now = clock.milliseconds(monotonicNowUs());
    EXPECT_GE(now, before - 1);
    EXPECT_LE(now, wallClockNowMs() + 1);
}

TEST(WallClockOfEvents, TakesTheTimeBetweenTwoReadingsForNoStep) {
    WallClockOfEvents clock;
    clock.take(1'000'000, 1'700'000'000'000'000);
    EXPECT_EQ(clock.milliseconds(1'000'000), 1'700'000'000'000);
    EXPECT_EQ(clock.milliseconds(1'000'999), 1'700'000'000'000);
    EXPECT_EQ(clock.milliseconds(1'001'000), 1'700'000'000'001);
    clock.take(2'000'000, 1'700'000'000'999'100);
    EXPECT_EQ(clock.milliseconds(2'000'000), 1'700'000'001'000);
    // Somebody set it back by an hour.
    clock.take(3'000'000, 1'699'996'402'000'000);
    EXPECT_EQ(clock.milliseconds(3'000'000), 1'699'996'402'000);
}

}  // namespace
}  // namespace pelora
