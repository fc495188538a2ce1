#include "input/evdev_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "unit/input/fifo_devices.h"

namespace pelora {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Seen = std::tuple<int, int, int>;

// One device whose kernel the test plays.
class EvdevDeviceTest : public testing::Test {
  protected:
    EvdevDeviceTest() {
        devices_.heldKeys = [this](int) {
            ++asked_;
            return held_;
        };
    }

    // It is there now, with what is held down on it.
    void open() { device_.emplace(devices_, "event0"); }
    void send(int type, int code, int value) { pipes_.send(0, type, code, value); }
    // The kernel's buffer ran over: what comes until the next report is the rest of a broken one.
    void sendDropped() { send(EV_SYN, SYN_DROPPED, 0); }
    void sendReport() { send(EV_SYN, SYN_REPORT, 0); }
    void hold(int code, bool down) { held_->set(static_cast<size_t>(code), down); }

    // What comes of it, but for the ends of reports.
    std::vector<Seen> read() {
        std::vector<InputEvent> events;
        EXPECT_TRUE(device_->read(events));
        std::vector<Seen> seen;
        for (const InputEvent& event : events) {
            if (event.type != EV_SYN) {
                seen.emplace_back(event.type, event.code, event.value);
            }
        }
        return seen;
    }

    FifoDevices pipes_{1};
    EvdevDevices devices_ = pipes_.devices();
    std::optional<HeldKeys> held_ = HeldKeys();
    int asked_ = 0;
    std::optional<EvdevDevice> device_;
};

TEST_F(EvdevDeviceTest, IsNotOpenWhenThereIsNone) {
    const EvdevDevice device(devices_, "event7");
    EXPECT_FALSE(device.isOpen());
    EXPECT_FALSE(device.reportsKeys());
}

TEST_F(EvdevDeviceTest, GivesWhatWasSentAndNothingWhenThereIsNothing) {
    open();
    EXPECT_THAT(read(), IsEmpty());
    send(EV_REL, REL_WHEEL, -1);
    send(EV_KEY, KEY_A, 1);
    EXPECT_THAT(read(), ElementsAre(Seen(EV_REL, REL_WHEEL, -1), Seen(EV_KEY, KEY_A, 1)));
    EXPECT_THAT(read(), IsEmpty());
}

TEST_F(EvdevDeviceTest, SkipsTheRestOfABrokenReportAndTellsTheReleaseThatWasMissed) {
    open();
    send(EV_KEY, KEY_A, 1);
    sendReport();
    EXPECT_THAT(read(), ElementsAre(Seen(EV_KEY, KEY_A, 1)));
    sendDropped();
    send(EV_KEY, KEY_B, 0);
    send(EV_REL, REL_X, 5);
    sendReport();
    EXPECT_THAT(read(), ElementsAre(Seen(EV_KEY, KEY_A, 0)));
    EXPECT_EQ(asked_, 2);
    EXPECT_THAT(read(), IsEmpty());
    EXPECT_EQ(asked_, 2);
}

TEST_F(EvdevDeviceTest, TellsAPressThatWasMissedOnlyWhereTheKeyIsHeld) {
    open();
    sendDropped();
    sendReport();
    hold(KEY_C, true);
    EXPECT_THAT(read(), ElementsAre(Seen(EV_KEY, KEY_C, 1)));
    send(EV_KEY, KEY_C, 0);
    EXPECT_THAT(read(), ElementsAre(Seen(EV_KEY, KEY_C, 0)));
}

TEST_F(EvdevDeviceTest, TellsNothingOfAKeyThatWasHeldFromTheBeginning) {
    hold(BTN_LEFT, true);
    open();
    sendDropped();
    sendReport();
    EXPECT_THAT(read(), IsEmpty());
    sendDropped();
    sendReport();
    hold(BTN_LEFT, false);
    EXPECT_THAT(read(), ElementsAre(Seen(EV_KEY, BTN_LEFT, 0)));
}

TEST_F(EvdevDeviceTest, TellsNothingOfAKeyThatIsStillHeldAndRepeats) {
    open();
    send(EV_KEY, KEY_A, 1);
    send(EV_KEY, KEY_A, 2);
    hold(KEY_A, true);
    sendDropped();
    sendReport();
    EXPECT_THAT(read(), ElementsAre(Seen(EV_KEY, KEY_A, 1), Seen(EV_KEY, KEY_A, 2)));
}

TEST_F(EvdevDeviceTest, AsksWhatIsHeldWhenItHasReadEverythingThatFollows) {
    open();
    sendDropped();
    sendReport();
    send(EV_KEY, KEY_A, 1);
    send(EV_KEY, KEY_A, 0);
    send(EV_KEY, KEY_B, 1);
    sendReport();
    hold(KEY_B, true);
    EXPECT_THAT(read(), ElementsAre(Seen(EV_KEY, KEY_A, 1), Seen(EV_KEY, KEY_A, 0),
                                    Seen(EV_KEY, KEY_B, 1)));
}

TEST_F(EvdevDeviceTest, WaitsForTheEndOfTheBrokenReport) {
    open();
    send(EV_KEY, KEY_A, 1);
    sendDropped();
    send(EV_KEY, KEY_B, 1);
    EXPECT_THAT(read(), ElementsAre(Seen(EV_KEY, KEY_A, 1)));
    EXPECT_EQ(asked_, 1);
    sendReport();
    send(EV_KEY, KEY_C, 1);
    hold(KEY_C, true);
    EXPECT_THAT(read(), ElementsAre(Seen(EV_KEY, KEY_C, 1), Seen(EV_KEY, KEY_A, 0)));
}

TEST_F(EvdevDeviceTest, InventsNothingWhereTheDeviceCannotTellWhatIsHeld) {
    held_.reset();
    open();
    send(EV_KEY, KEY_A, 1);
    sendDropped();
    sendReport();
    send(EV_KEY, KEY_B, 1);
    EXPECT_THAT(read(), ElementsAre(Seen(EV_KEY, KEY_A, 1), Seen(EV_KEY, KEY_B, 1)));
}

TEST_F(EvdevDeviceTest, LeavesTheRestForLaterWhenADeviceSendsWithoutEnd) {
    open();
    for (int sent = 0; sent < 2000; ++sent) {
        send(EV_REL, REL_X, sent);
    }
    const size_t first = read().size();
    EXPECT_EQ(first, 1024U);
    EXPECT_EQ(first + read().size(), 2000U);
}

TEST_F(EvdevDeviceTest, IsGoneAtTheEndOfItsFile) {
    open();
    pipes_.unplug();
    std::vector<InputEvent> events;
    EXPECT_FALSE(device_->read(events));
}

}  // namespace
}  // namespace pelora
