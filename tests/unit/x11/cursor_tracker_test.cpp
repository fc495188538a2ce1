#include "x11/cursor_tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/clocks.h"
#include "rig/expect_message.h"

namespace pelora {
namespace {

using rig::messageOf;
using testing::ElementsAre;
using testing::IsEmpty;

// As the X protocol numbers them.
constexpr uint32_t kShift = 1U << 0;
constexpr uint32_t kLeft = 1U << 8;
constexpr uint32_t kMiddle = 1U << 9;
constexpr uint32_t kRight = 1U << 10;
constexpr uint32_t kWheelUp = 1U << 11;
constexpr uint32_t kWheelDown = 1U << 12;

// start() only looks whether there is a display; nothing here calls sample().
_XDisplay* someDisplay() {
    static int place = 0;
    return reinterpret_cast<_XDisplay*>(&place);
}

std::vector<CursorClickSample> clicksFor(uint32_t before, uint32_t after) {
    X11CursorTracker tracker(someDisplay());
    tracker.start();
    tracker.recordButtonTransition(before, after, 12, 34);
    return tracker.stop().clicks;
}

std::vector<int> typesFor(uint32_t before, uint32_t after) {
    std::vector<int> types;
    for (const CursorClickSample& click : clicksFor(before, after)) {
        types.push_back(click.type);
    }
    return types;
}

TEST(X11CursorTracker, GivesEachButtonItsOwnCodes) {
    EXPECT_THAT(typesFor(0, kLeft), ElementsAre(1));
    EXPECT_THAT(typesFor(kLeft, 0), ElementsAre(0));
    EXPECT_THAT(typesFor(0, kMiddle), ElementsAre(5));
    EXPECT_THAT(typesFor(kMiddle, 0), ElementsAre(4));
    EXPECT_THAT(typesFor(0, kRight), ElementsAre(3));
    EXPECT_THAT(typesFor(kRight, 0), ElementsAre(2));
}

TEST(X11CursorTracker, ReportsSimultaneousChangesLeftMiddleRightWithOneTime) {
    const auto clicks = clicksFor(0, kLeft | kRight);
    ASSERT_EQ(clicks.size(), 2U);
    EXPECT_EQ(clicks[0].type, 1);
    EXPECT_EQ(clicks[1].type, 3);
    EXPECT_EQ(clicks[0].timestamp, clicks[1].timestamp);
    EXPECT_THAT(typesFor(kLeft, kMiddle | kRight), ElementsAre(0, 5, 3));
    EXPECT_THAT(typesFor(kLeft | kMiddle | kRight, 0), ElementsAre(0, 4, 2));
}

TEST(X11CursorTracker, ReportsNothingWhileAButtonIsHeld) {
    EXPECT_THAT(typesFor(kLeft, kLeft), IsEmpty());
    EXPECT_THAT(typesFor(0, 0), IsEmpty());
}

TEST(X11CursorTracker, IgnoresModifiersAndTheWheel) {
    EXPECT_THAT(typesFor(0, kShift | kWheelUp | kWheelDown), IsEmpty());
    EXPECT_THAT(typesFor(kShift | kWheelUp | kWheelDown, 0), IsEmpty());
}

TEST(X11CursorTracker, PutsPositionTimeAndNoAmountIntoAClick) {
    const auto before = static_cast<double>(wallClockNowMs());
    const auto clicks = clicksFor(0, kLeft);
    const auto after = static_cast<double>(wallClockNowMs());
    ASSERT_EQ(clicks.size(), 1U);
    EXPECT_EQ(clicks[0].x, 12);
    EXPECT_EQ(clicks[0].y, 34);
    EXPECT_EQ(clicks[0].amount, 0);
    EXPECT_GE(clicks[0].timestamp, before);
    EXPECT_LE(clicks[0].timestamp, after);
}

TEST(X11CursorTracker, RefusesToStartWithoutADisplay) {
    X11CursorTracker tracker(nullptr);
    EXPECT_EQ(messageOf([&] { tracker.start(); }), "X11CursorTracker requires display");
    EXPECT_EQ(messageOf([&] { tracker.stop(); }), "X11CursorTracker.stop called while not active");
}

TEST(X11CursorTracker, RefusesToStartTwiceAndToStopTwice) {
    X11CursorTracker tracker(someDisplay());
    tracker.start();
    EXPECT_EQ(messageOf([&] { tracker.start(); }),
              "X11CursorTracker.start called while already active");
    tracker.stop();
    EXPECT_EQ(messageOf([&] { tracker.stop(); }), "X11CursorTracker.stop called while not active");
}

TEST(X11CursorTracker, SamplesNothingWhileInactive) {
    X11CursorTracker tracker(someDisplay());
    tracker.sample();
    tracker.start();
    EXPECT_THAT(tracker.stop().movement, IsEmpty());
}

TEST(X11CursorTracker, BeginsEmptyAtEveryStart) {
    X11CursorTracker tracker(someDisplay());
    tracker.start();
    tracker.recordButtonTransition(0, kLeft, 1, 1);
    EXPECT_EQ(tracker.stop().clicks.size(), 1U);
    tracker.start();
    EXPECT_THAT(tracker.stop().clicks, IsEmpty());
}

}  // namespace
}  // namespace pelora
