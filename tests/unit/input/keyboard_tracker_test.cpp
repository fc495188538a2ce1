#include "input/keyboard_tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/clocks.h"
#include "rig/child_process.h"
#include "unit/input/fifo_devices.h"

namespace pelora {
namespace {

using testing::ThrowsMessage;

std::vector<KeyboardEntryRecord> drainAndStop(FifoDevices& pipes, LinuxKeyboardTracker& tracker) {
    EXPECT_TRUE(rig::waitUntil([&] { return pipes.drained(); }));
    return tracker.stop();
}

TEST(KeyboardTracker, NamesItselfInItsMessages) {
    FifoDevices pipes(1);
    LinuxKeyboardTracker tracker(pipes.devices());
    EXPECT_THAT([&] { tracker.stop(); }, ThrowsMessage<std::runtime_error>(
                                             "LinuxKeyboardTracker.stop called while not active"));
    tracker.start();
    EXPECT_THAT([&] { tracker.start(); },
                ThrowsMessage<std::runtime_error>(
                    "LinuxKeyboardTracker.start called while already active"));
    tracker.stop();
}

TEST(KeyboardTracker, RecordsAutoRepeatLikeReleases) {
    FifoDevices pipes(1);
    LinuxKeyboardTracker tracker(pipes.devices());
    const int64_t before = wallClockNowMs();
    tracker.start();
    for (const int value : {1, 2, 2, 0}) {
        pipes.send(0, EV_KEY, KEY_A, value);
    }
    const auto entries = drainAndStop(pipes, tracker);
    const int64_t after = wallClockNowMs();
    ASSERT_EQ(entries.size(), 4U);
    EXPECT_TRUE(entries[0].keyDown);
    for (size_t index = 0; index < entries.size(); ++index) {
        EXPECT_EQ(entries[index].vkCode, KEY_A);
        EXPECT_EQ(entries[index].keyDown, index == 0);
        EXPECT_GE(entries[index].timestamp, static_cast<double>(before));
        EXPECT_LE(entries[index].timestamp, static_cast<double>(after));
    }
}

TEST(KeyboardTracker, RecordsButtonsOfMiceAndNothingButKeys) {
    FifoDevices pipes(2);
    LinuxKeyboardTracker tracker(pipes.devices());
    tracker.start();
    pipes.send(0, EV_REL, REL_WHEEL, 1);
    pipes.send(0, EV_SYN, SYN_REPORT, 0);
    pipes.send(1, EV_KEY, BTN_LEFT, 1);
    const auto entries = drainAndStop(pipes, tracker);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].vkCode, BTN_LEFT);
    EXPECT_TRUE(entries[0].keyDown);
}

TEST(KeyboardTracker, ForgetsTheLastListAtTheNextStart) {
    FifoDevices pipes(1);
    LinuxKeyboardTracker tracker(pipes.devices());
    tracker.start();
    pipes.send(0, EV_KEY, KEY_A, 1);
    EXPECT_EQ(drainAndStop(pipes, tracker).size(), 1U);
    tracker.start();
    EXPECT_EQ(tracker.stop().size(), 0U);
}

TEST(KeyboardTracker, RecordsNothingWithoutAReadableDevice) {
    const rig::TemporaryFolder folder;
    LinuxKeyboardTracker tracker({folder.path(), {}});
    tracker.start();
    EXPECT_TRUE(tracker.stop().empty());
}

}  // namespace
}  // namespace pelora
