// The evdev trackers on devices that uinput makes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/clocks.h"
#include "base/unique_fd.h"
#include "input/evdev_click_tracker.h"
#include "input/evdev_reader.h"
#include "input/keyboard_tracker.h"
#include "integration/devices/guest_test.h"
#include "recording/screen_recorder.h"
#include "rig/child_process.h"
#include "rig/fake_frame_source.h"
#include "rig/guest/uinput_device.h"
#include "rig/open_descriptors.h"
#include "rig/temporary_folder.h"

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

    // Until the trackers have opened the device, what it sends is lost to them.
    static void waitForReaders(const UinputDevice& device, int count) {
        ASSERT_TRUE(waitUntil([&] { return rig::descriptorsOpenOn(device.path()) == count; }));
    }

    std::optional<rig::KernelModule> evdev_;
    std::optional<rig::KernelModule> uinput_;
};

template <typename Entries>
bool isInOrder(const Entries& entries) {
    return std::is_sorted(entries.begin(), entries.end(),
                          [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
}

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
    const auto entries = tracker.stop();
    ASSERT_EQ(entries.size(), expected);
    EXPECT_GE(expected, 5U);
    for (size_t index = 0; index < expected; ++index) {
        EXPECT_EQ(entries[index].vkCode, KEY_A);
        EXPECT_EQ(entries[index].keyDown, index == 0);
    }
    EXPECT_TRUE(isInOrder(entries));
    // The kernel repeats every 33 ms, whenever that is read.
    for (size_t index = 2; index + 1 < expected; ++index) {
        EXPECT_NEAR(entries[index].timestamp - entries[index - 1].timestamp, 33, 15);
    }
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
    EXPECT_THAT(clicks.stop(), testing::IsEmpty());
}

TEST_F(InputDevices, ADeviceUnpluggedWhileItIsReadIsLetGoAndReadAgainWhenItComesBack) {
    auto keyboard = std::make_unique<UinputDevice>("keyboard", kKeyboard);
    UinputDevice mouse("mouse", kMouse);
    LinuxKeyboardTracker tracker;
    tracker.start();
    waitForReaders(*keyboard, 1);
    waitForReaders(mouse, 1);
    const size_t descriptors = rig::openDescriptors();
    keyboard->send(EV_KEY, KEY_A, 1);
    keyboard.reset();
    // The tracker's descriptor, and the one by which the device was made.
    EXPECT_TRUE(waitUntil([&] { return rig::openDescriptors() == descriptors - 2; }));
    mouse.send(EV_KEY, BTN_LEFT, 1);
    for (int round = 0; round < 3; ++round) {
        keyboard = std::make_unique<UinputDevice>("keyboard", kKeyboard);
        waitForReaders(*keyboard, 1);
        keyboard->send(EV_KEY, KEY_B, 1);
        keyboard.reset();
        ASSERT_TRUE(waitUntil([&] { return rig::openDescriptors() == descriptors - 2; }));
    }
    mouse.send(EV_KEY, BTN_LEFT, 0);
    std::vector<std::pair<int, bool>> keys;
    for (const KeyboardEntryRecord& entry : tracker.stop()) {
        keys.emplace_back(entry.vkCode, entry.keyDown);
    }
    using K = std::pair<int, bool>;
    // The kernel lets go of what is held on a device that goes.
    EXPECT_THAT(
        keys, testing::ElementsAre(K(KEY_A, true), K(KEY_A, false), K(BTN_LEFT, true),
                                   K(KEY_B, true), K(KEY_B, false), K(KEY_B, true), K(KEY_B, false),
                                   K(KEY_B, true), K(KEY_B, false), K(BTN_LEFT, false)));
}

// The kernel keeps some 64 records for a reader that doesn't come, and then drops them all.
TEST_F(InputDevices, WhatTheKernelDroppedIsNeverInventedAndItsReleasesAreTold) {
    UinputDevice keyboard("keyboard", {{KEY_A, KEY_B, KEY_C, KEY_D}, {}, false});
    std::promise<void> letGo;
    std::shared_future<void> mayGoOn = letGo.get_future().share();
    std::vector<std::pair<int, int>> seen;
    std::atomic<bool> reads{false};
    EvdevReader reader("Owner", {}, [&](const InputEvent& event, int64_t) {
        if (event.type == EV_KEY && event.code == KEY_D) {
            reads = true;
        } else if (event.type == EV_KEY) {
            seen.emplace_back(event.code, event.value);
            mayGoOn.wait();
        }
    });
    reader.start([] {});
    waitForReaders(keyboard, 1);
    // A key that goes down while the device is being opened is held from the start, and isn't told.
    ASSERT_TRUE(waitUntil([&] {
        keyboard.send(EV_KEY, KEY_D, 1);
        keyboard.send(EV_KEY, KEY_D, 0);
        return reads.load();
    }));
    ASSERT_TRUE(waitUntil([&] { return !rig::waitsToBeRead(keyboard.path()); }));
    keyboard.send(EV_KEY, KEY_A, 1);
    ASSERT_TRUE(waitUntil([&] { return !rig::waitsToBeRead(keyboard.path()); }));
    keyboard.send(EV_KEY, KEY_A, 0);
    keyboard.send(EV_KEY, KEY_C, 1);
    constexpr int kPresses = 200;
    for (int press = 0; press < kPresses; ++press) {
        keyboard.send(EV_KEY, KEY_B, 1);
        keyboard.send(EV_KEY, KEY_B, 0);
    }
    letGo.set_value();
    ASSERT_TRUE(waitUntil([&] { return !rig::waitsToBeRead(keyboard.path()); }));
    keyboard.send(EV_KEY, KEY_C, 0);
    reader.stop();
    std::map<int, std::vector<int>> changes;
    for (const auto& [code, value] : seen) {
        changes[code].push_back(value);
    }
    EXPECT_THAT(changes[KEY_A], testing::ElementsAre(1, 0));
    EXPECT_THAT(changes[KEY_C], testing::ElementsAre(1, 0));
    // Most is lost, as it must be for this test; what is told of the rest ends as it did.
    EXPECT_LT(changes[KEY_B].size(), 2U * kPresses);
    EXPECT_TRUE(changes[KEY_B].empty() || changes[KEY_B].back() == 0);
}

// Two devices that report a thousand times a second, beside a recording that takes what it gets of
// the two emulated processors.
TEST_F(InputDevices, NothingIsLostLateOrOutOfOrderBesideARecording) {
    UinputDevice keyboard("keyboard", kKeyboard);
    UinputDevice mouse("mouse", kMouse);
    const rig::TemporaryFolder folder;
    ScreenRecorder recorder;
    recorder.setFrameSource(std::make_unique<rig::FakeFrameSource>(
        std::make_shared<rig::FakeSourceControl>(), 640, 360));
    std::atomic<bool> recording{false};
    recorder.setStartedHandler([&](int64_t) { recording = true; });
    recorder.start(folder.file("screen.mp4"), 60, 640);
    ASSERT_TRUE(waitUntil([&] { return recording.load(); }, 30s));
    LinuxKeyboardTracker keys;
    LinuxEvdevClickTracker clicks;
    keys.start();
    clicks.start();
    waitForReaders(keyboard, 2);
    waitForReaders(mouse, 2);

    constexpr int kReports = 3000;
    std::vector<int64_t> sentMs;
    auto due = std::chrono::steady_clock::now();
    for (int report = 0; report < kReports; ++report) {
        // What stood still with its machine doesn't make up for it: no device reports in bursts
        // that its own queue can't hold.
        due = std::max(due + 1ms, std::chrono::steady_clock::now());
        std::this_thread::sleep_until(due);
        sentMs.push_back(wallClockNowMs());
        const int value = report / 2 % 2 == 0 ? 1 : 0;
        if (report % 2 == 0) {
            mouse.send(EV_KEY, BTN_LEFT, value);
        } else {
            keyboard.send(EV_KEY, KEY_A, value);
        }
    }
    const auto before = std::chrono::steady_clock::now();
    const auto entries = keys.stop();
    const auto clicked = clicks.stop();
    const std::chrono::duration<double, std::milli> stopping =
        std::chrono::steady_clock::now() - before;
    recorder.stop();

    ASSERT_EQ(entries.size(), sentMs.size());
    EXPECT_EQ(clicked.size(), sentMs.size() / 2);
    EXPECT_TRUE(isInOrder(entries));
    EXPECT_TRUE(isInOrder(clicked));
    std::vector<double> lagMs;
    for (size_t index = 0; index < entries.size(); ++index) {
        EXPECT_EQ(entries[index].vkCode, index % 2 == 0 ? BTN_LEFT : KEY_A);
        EXPECT_EQ(entries[index].keyDown, index / 2 % 2 == 0);
        lagMs.push_back(entries[index].timestamp - static_cast<double>(sentMs[index]));
    }
    std::sort(lagMs.begin(), lagMs.end());
    std::cout << "lag: median " << lagMs[lagMs.size() / 2] << " ms, p99 "
              << lagMs[lagMs.size() * 99 / 100] << " ms, largest " << lagMs.back()
              << " ms; both stops " << stopping.count() << " ms\n";
    EXPECT_GE(lagMs.front(), -1);
    EXPECT_LE(lagMs[lagMs.size() * 99 / 100], 5);
}

// A thread's processor time so far, to the nanosecond.
std::string processorTime(pid_t thread) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/schedstat");
    std::string nanoseconds;
    file >> nanoseconds;
    return nanoseconds;
}

TEST_F(InputDevices, AMouseThatIsOnlyMovedWakesNobody) {
    UinputDevice mouse("mouse", kMouse);
    std::atomic<pid_t> thread{0};
    std::atomic<int> steps{0};
    EvdevReader reader("Owner", {}, [&](const InputEvent& event, int64_t) {
        thread = gettid();
        steps += event.type == EV_REL && event.code == REL_WHEEL ? event.value : 0;
    });
    reader.start([] {});
    waitForReaders(mouse, 1);
    ASSERT_TRUE(waitUntil([&] {
        mouse.send(EV_KEY, BTN_LEFT, 1);
        mouse.send(EV_KEY, BTN_LEFT, 0);
        return thread != 0;
    }));
    // Until it has come to rest.
    std::string before;
    ASSERT_TRUE(waitUntil([&] {
        return !rig::waitsToBeRead(mouse.path()) &&
               std::exchange(before, processorTime(thread)) == processorTime(thread);
    }));
    for (int report = 0; report < 300; ++report) {
        mouse.send(EV_REL, REL_X, 1);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(processorTime(thread), before);
    mouse.send(EV_REL, REL_WHEEL, 7);
    EXPECT_TRUE(waitUntil([&] { return steps == 7; }));
    EXPECT_NE(processorTime(thread), before);
    reader.stop();
}

TEST_F(InputDevices, ADeviceThatMayNotBeReadIsSkipped) {
    UinputDevice keyboard("keyboard", kKeyboard);
    LinuxKeyboardTracker tracker;
    ASSERT_EQ(seteuid(65534), 0);
    tracker.start();
    keyboard.send(EV_KEY, KEY_A, 1);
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
    const size_t descriptors = rig::openDescriptors();
    const size_t threads = rig::runningThreads();
    std::vector<double> stopMs;
    {
        LinuxKeyboardTracker tracker;
        for (int round = 0; round < 200; ++round) {
            tracker.start();
            const auto before = std::chrono::steady_clock::now();
            tracker.stop();
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - before;
            stopMs.push_back(took.count());
        }
    }
    EXPECT_EQ(rig::openDescriptors(), descriptors);
    EXPECT_TRUE(waitUntil([&] { return rig::runningThreads() <= threads; }));
    std::sort(stopMs.begin(), stopMs.end());
    // Two emulated processors on a machine that may be busy: the figures are shown, and only a hang
    // is a failure.
    std::cout << "stop: median " << stopMs[100] << " ms, longest " << stopMs.back() << " ms\n";
    EXPECT_LT(stopMs[100], 1000);
}

}  // namespace
}  // namespace pelora
