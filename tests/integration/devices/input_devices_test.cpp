// The evdev trackers on devices that uinput makes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/unique_fd.h"
#include "input/evdev_click_tracker.h"
#include "input/keyboard_tracker.h"
#include "integration/devices/guest_test.h"
#include "rig/child_process.h"
#include "rig/guest/uinput_device.h"
#include "rig/open_descriptors.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using rig::UinputDevice;
using rig::waitUntil;

const rig::InputAbilities kKeyboard{{KEY_A, KEY_B}, {}, true};
const rig::InputAbilities kMouse{
    {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE}, {REL_X, REL_Y, REL_WHEEL}, false};

class InputDevices : public GuestTest {
  protected:
    void SetUp() override {
        GuestTest::SetUp();
        if (!IsSkipped()) {
            evdev_.emplace("evdev");
            uinput_.emplace("uinput");
        }
    }

    // Until the trackers' threads have opened the device, what it sends is lost to them.
    static void waitForReaders(const UinputDevice& device, int count) {
        ASSERT_TRUE(waitUntil([&] { return rig::descriptorsOpenOn(device.path()) == count; }));
    }

    // Until each of the trackers' device threads has polled some more times: then they have read
    // everything that was sent before.
    static void letThemRead(size_t deviceThreads) {
        constexpr int64_t kPolls = 50;
        const std::map<int, int64_t> before = rig::readCallsByThread();
        ASSERT_TRUE(waitUntil([&] {
            size_t polled = 0;
            for (const auto& [thread, calls] : rig::readCallsByThread()) {
                const auto old = before.find(thread);
                polled += old != before.end() && calls >= old->second + kPolls ? 1U : 0U;
            }
            // The test's own thread reads /proc.
            return polled >= deviceThreads + 1;
        }));
    }

    std::optional<rig::KernelModule> evdev_;
    std::optional<rig::KernelModule> uinput_;
};

// Reads a device beside the trackers, to know when the kernel has sent something.
class Witness {
  public:
    explicit Witness(const std::string& path)
        : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}

    int count(int type, int value) {
        input_event event{};
        while (read(fd_.get(), &event, sizeof event) == sizeof event) {
            events_.push_back(event);
        }
        return static_cast<int>(std::count_if(
            events_.begin(), events_.end(),
            [&](const input_event& seen) { return seen.type == type && seen.value == value; }));
    }

  private:
    UniqueFd fd_;
    std::vector<input_event> events_;
};

TEST_F(InputDevices, AHeldKeyIsOnePressAndThenEntriesThatReadLikeReleases) {
    UinputDevice keyboard("keyboard", kKeyboard);
    Witness witness(keyboard.path());
    LinuxKeyboardTracker tracker;
    tracker.start();
    waitForReaders(keyboard, 2);
    keyboard.send(EV_KEY, KEY_A, 1);
    EXPECT_TRUE(waitUntil([&] { return witness.count(EV_KEY, 2) >= 3; }));
    keyboard.send(EV_KEY, KEY_A, 0);
    EXPECT_TRUE(waitUntil([&] { return witness.count(EV_KEY, 0) == 1; }));
    const auto expected =
        static_cast<size_t>(2 + witness.count(EV_KEY, 2));  // press, repeats, release
    letThemRead(1);
    const auto entries = tracker.stop();
    ASSERT_EQ(entries.size(), expected);
    EXPECT_GE(expected, 5U);
    for (size_t index = 0; index < expected; ++index) {
        EXPECT_EQ(entries[index].vkCode, KEY_A);
        EXPECT_EQ(entries[index].keyDown, index == 0);
    }
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.timestamp < b.timestamp;
    }));
}

TEST_F(InputDevices, ThreeButtonsAndTheWheelBecomeClicksAndKeys) {
    UinputDevice mouse("mouse", kMouse);
    LinuxEvdevClickTracker clicks;
    LinuxKeyboardTracker keys;
    clicks.start();
    keys.start();
    clicks.setPosition(100, 50);
    waitForReaders(mouse, 2);
    for (const int button : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE}) {
        mouse.send(EV_KEY, button, 1);
        mouse.send(EV_KEY, button, 0);
    }
    mouse.send(EV_REL, REL_X, 7);
    mouse.send(EV_REL, REL_WHEEL, -1);
    mouse.send(EV_REL, REL_WHEEL, 2);
    letThemRead(2);
    std::vector<std::pair<int, double>> recorded;
    for (const CursorClickSample& click : clicks.stop()) {
        recorded.emplace_back(click.type, click.amount);
        EXPECT_EQ(click.x, 100);
        EXPECT_EQ(click.y, 50);
    }
    using P = std::pair<int, double>;
    EXPECT_THAT(recorded, testing::ElementsAre(P(1, 0), P(0, 0), P(3, 0), P(2, 0), P(5, 0), P(4, 0),
                                               P(6, -1), P(6, 2)));
    // Buttons are keys too.
    EXPECT_EQ(keys.stop().size(), 8U);
}

TEST_F(InputDevices, AWheelWithoutButtonsIsNotRead) {
    UinputDevice dial("dial", {{}, {REL_WHEEL}, false});
    UinputDevice mouse("mouse", kMouse);
    LinuxEvdevClickTracker clicks;
    clicks.start();
    waitForReaders(mouse, 1);
    ASSERT_TRUE(waitUntil([&] { return rig::descriptorsOpenOn(dial.path()) == 0; }));
    dial.send(EV_REL, REL_WHEEL, 5);
    letThemRead(1);
    EXPECT_THAT(clicks.stop(), testing::IsEmpty());
}

TEST_F(InputDevices, ADeviceUnpluggedWhileItIsReadEndsOnlyItsOwnThread) {
    auto keyboard = std::make_unique<UinputDevice>("keyboard", kKeyboard);
    UinputDevice mouse("mouse", kMouse);
    LinuxKeyboardTracker tracker;
    const size_t threads = rig::runningThreads();
    tracker.start();
    waitForReaders(*keyboard, 1);
    waitForReaders(mouse, 1);
    ASSERT_TRUE(waitUntil([&] { return rig::runningThreads() == threads + 3; }));
    keyboard.reset();
    EXPECT_TRUE(waitUntil([&] { return rig::runningThreads() == threads + 2; }));
    mouse.send(EV_KEY, BTN_LEFT, 1);
    letThemRead(1);
    EXPECT_EQ(tracker.stop().size(), 1U);
}

TEST_F(InputDevices, ADeviceThatMayNotBeReadIsSkipped) {
    UinputDevice keyboard("keyboard", kKeyboard);
    LinuxKeyboardTracker tracker;
    ASSERT_EQ(seteuid(65534), 0);
    const size_t threads = rig::runningThreads();
    tracker.start();
    // Only the reader thread stays.
    EXPECT_TRUE(waitUntil([&] { return rig::runningThreads() == threads + 1; }));
    const bool empty = tracker.stop().empty();
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_TRUE(empty);
}

TEST_F(InputDevices, FortyDevicesAreStartedAndStoppedTwoHundredTimes) {
    std::vector<std::unique_ptr<UinputDevice>> devices;
    while (devices.size() < 40) {
        devices.push_back(
            std::make_unique<UinputDevice>("device" + std::to_string(devices.size()), kMouse));
    }
    LinuxKeyboardTracker tracker;
    const size_t descriptors = rig::openDescriptors();
    const size_t threads = rig::runningThreads();
    std::vector<double> stopMs;
    for (int round = 0; round < 200; ++round) {
        tracker.start();
        const auto before = std::chrono::steady_clock::now();
        tracker.stop();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - before;
        stopMs.push_back(took.count());
    }
    EXPECT_EQ(rig::openDescriptors(), descriptors);
    EXPECT_TRUE(waitUntil([&] { return rig::runningThreads() == threads; }));
    std::sort(stopMs.begin(), stopMs.end());
    // Two emulated processors on a machine that may be busy: the figures are shown, and only a hang
    // is a failure.
    std::cout << "stop: median " << stopMs[100] << " ms, longest " << stopMs.back() << " ms\n";
    EXPECT_LT(stopMs[100], 1000);
}

}  // namespace
}  // namespace pelora
