#include "input/evdev_click_tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "base/clocks.h"
#include "rig/child_process.h"
#include "unit/input/fifo_devices.h"

namespace pelora {
namespace {

using testing::ElementsAre;
using testing::ThrowsMessage;

std::vector<std::pair<int, double>> typesAndAmounts(const std::vector<CursorClickSample>& clicks) {
    std::vector<std::pair<int, double>> result;
    for (const CursorClickSample& click : clicks) {
        result.emplace_back(click.type, click.amount);
    }
    return result;
}

class EvdevClickTracker : public testing::Test {
  protected:
    std::vector<CursorClickSample> drainAndStop() {
        EXPECT_TRUE(rig::waitUntil([this] { return pipes_.drained(); }));
        return tracker_.stop();
    }

    FifoDevices pipes_{1};
    LinuxEvdevClickTracker tracker_{pipes_.devices()};
};

TEST_F(EvdevClickTracker, NamesItselfInItsMessages) {
    EXPECT_THAT(
        [&] { tracker_.stop(); },
        ThrowsMessage<std::runtime_error>("LinuxEvdevClickTracker.stop called while not active"));
    tracker_.start();
    EXPECT_THAT([&] { tracker_.start(); },
                ThrowsMessage<std::runtime_error>(
                    "LinuxEvdevClickTracker.start called while already active"));
    tracker_.stop();
}

TEST_F(EvdevClickTracker, KnowsThreeButtonsPressedAndReleased) {
    tracker_.start();
    for (const int code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}) {
        pipes_.send(0, EV_KEY, code, 1);
        pipes_.send(0, EV_KEY, code, 2);
        pipes_.send(0, EV_KEY, code, 0);
    }
    using P = std::pair<int, double>;
    EXPECT_THAT(typesAndAmounts(drainAndStop()),
                ElementsAre(P(1, 0), P(0, 0), P(3, 0), P(2, 0), P(5, 0), P(4, 0)));
}

TEST_F(EvdevClickTracker, GivesTheWheelItsSignedAmount) {
    tracker_.start();
    pipes_.send(0, EV_REL, REL_WHEEL, -1);
    pipes_.send(0, EV_REL, REL_WHEEL, 3);
    pipes_.send(0, EV_REL, REL_WHEEL, 0);
    using P = std::pair<int, double>;
    EXPECT_THAT(typesAndAmounts(drainAndStop()), ElementsAre(P(6, -1), P(6, 3), P(6, 0)));
}

TEST_F(EvdevClickTracker, IgnoresEveryOtherEvent) {
    tracker_.start();
    pipes_.send(0, EV_KEY, KEY_A, 1);
    pipes_.send(0, EV_KEY, BTN_SIDE, 1);
    pipes_.send(0, EV_REL, REL_HWHEEL, 1);
    pipes_.send(0, EV_REL, REL_X, 5);
    pipes_.send(0, EV_KEY, REL_WHEEL, 1);
    EXPECT_THAT(drainAndStop(), testing::IsEmpty());
}

TEST_F(EvdevClickTracker, StampsPositionAndWallClock) {
    const int64_t before = wallClockNowMs();
    tracker_.start();
    tracker_.recordClick(kLeftPressed, 0);
    tracker_.setPosition(12.5, -3);
    tracker_.recordClick(kWheel, -2);
    const auto clicks = tracker_.stop();
    ASSERT_EQ(clicks.size(), 2U);
    EXPECT_EQ(clicks[0].x, 0);
    EXPECT_EQ(clicks[0].y, 0);
    EXPECT_EQ(clicks[1].x, 12.5);
    EXPECT_EQ(clicks[1].y, -3);
    EXPECT_EQ(clicks[1].amount, -2);
    EXPECT_GE(clicks[0].timestamp, static_cast<double>(before));
    EXPECT_LE(clicks[1].timestamp, static_cast<double>(wallClockNowMs()));
}

TEST_F(EvdevClickTracker, ForgetsTheLastListButNotThePositionAtTheNextStart) {
    tracker_.setPosition(7, 8);
    tracker_.start();
    tracker_.recordClick(kLeftPressed, 0);
    EXPECT_EQ(tracker_.stop().size(), 1U);
    tracker_.start();
    tracker_.recordClick(kRightPressed, 0);
    const auto clicks = tracker_.stop();
    ASSERT_EQ(clicks.size(), 1U);
    EXPECT_EQ(clicks[0].type, kRightPressed);
    EXPECT_EQ(clicks[0].x, 7);
}

}  // namespace
}  // namespace pelora
