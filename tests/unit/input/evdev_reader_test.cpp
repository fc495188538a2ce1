#include "input/evdev_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/clocks.h"
#include "input/evdev_device_set.h"
#include "rig/child_process.h"
#include "rig/open_descriptors.h"
#include "unit/input/fifo_devices.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using testing::ThrowsMessage;

void nothing() {}

TEST(EvdevReader, RefusesToStartTwiceAndToStopWhenIdle) {
    FifoDevices pipes(1);
    EvdevReader reader("Owner", pipes.devices(), [](const InputEvent&, int64_t) {});
    EXPECT_THAT([&] { reader.stop(); },
                ThrowsMessage<std::runtime_error>("Owner.stop called while not active"));
    reader.start(nothing);
    EXPECT_THAT([&] { reader.start(nothing); },
                ThrowsMessage<std::runtime_error>("Owner.start called while already active"));
    reader.stop();
    EXPECT_THAT([&] { reader.stop(); },
                ThrowsMessage<std::runtime_error>("Owner.stop called while not active"));
}

TEST(EvdevReader, RefusesAFolderThatCannotBeOpenedAndCanStartLater) {
    const rig::TemporaryFolder folder;
    const std::string path = folder.file("input");
    EvdevReader reader("Owner", {path, {}}, [](const InputEvent&, int64_t) {});
    bool cleared = false;
    EXPECT_THAT([&] { reader.start([&] { cleared = true; }); },
                ThrowsMessage<std::runtime_error>("opendir failed for " + path));
    EXPECT_FALSE(cleared);
    std::filesystem::create_directory(path);
    reader.start([&] { cleared = true; });
    EXPECT_TRUE(cleared);
    reader.stop();
}

TEST(EvdevReader, PassesWholeEventsOnAndIgnoresOtherLengths) {
    FifoDevices pipes(1);
    std::atomic<int> events{0};
    EvdevReader reader("Owner", pipes.devices(), [&](const InputEvent& event, int64_t) {
        EXPECT_EQ(event.type, EV_KEY);
        ++events;
    });
    pipes.sendBytes(0, "short", 5);
    reader.start(nothing);
    ASSERT_TRUE(rig::waitUntil([&] { return pipes.drained(); }));
    pipes.send(0, EV_KEY, KEY_A, 1);
    EXPECT_TRUE(rig::waitUntil([&] { return events == 1; }));
    reader.stop();
    EXPECT_EQ(events, 1);
}

TEST(EvdevReader, SkipsNodesThatAreNoEvdevDevices) {
    FifoDevices pipes(1);
    std::ofstream(pipes.folder().file("event1")) << "a regular file";
    pipes.send(0, EV_KEY, KEY_A, 1);
    // The kernel is asked (EVIOCGBIT), and neither a pipe nor a file knows the question.
    EvdevReader reader("Owner", {pipes.folder().path(), {}}, [](const InputEvent&, int64_t) {
        ADD_FAILURE() << "no device reports keys";
    });
    reader.start(nothing);
    reader.stop();
    EXPECT_FALSE(pipes.drained());
}

TEST(EvdevReader, ReadsOnlyNodesNamedEvent) {
    FifoDevices pipes(1);
    std::filesystem::create_symlink(pipes.folder().file("event0"), pipes.folder().file("mouse0"));
    std::atomic<int> asked{0};
    EvdevReader reader("Owner",
                       {pipes.folder().path(),
                        [&](int) {
                            ++asked;
                            return false;
                        }},
                       [](const InputEvent&, int64_t) {});
    reader.start(nothing);
    EXPECT_TRUE(rig::waitUntil([&] { return asked == 1; }));
    reader.stop();
    EXPECT_EQ(asked, 1);
}

TEST(EvdevReader, LetsGoOfADeviceThatFailsAndReadsTheOthers) {
    FifoDevices pipes(1);
    // Reading a directory fails with EISDIR at every attempt, as an unplugged device does with
    // ENODEV.
    std::filesystem::create_directory(pipes.folder().file("event1"));
    std::atomic<int> opened{0};
    std::atomic<int> events{0};
    EvdevDevices devices = pipes.devices();
    devices.reportsKeys = [&](int) { return ++opened > 0; };
    const size_t descriptorsBefore = rig::openDescriptors();
    EvdevReader reader("Owner", devices, [&](const InputEvent&, int64_t) { ++events; });
    reader.start(nothing);
    ASSERT_TRUE(rig::waitUntil([&] { return opened == 2; }));
    // One device, the folder's watch, and what ends the thread.
    EXPECT_TRUE(rig::waitUntil([&] { return rig::openDescriptors() == descriptorsBefore + 3; }));
    pipes.send(0, EV_KEY, KEY_A, 1);
    EXPECT_TRUE(rig::waitUntil([&] { return events == 1; }));
    reader.stop();
}

TEST(EvdevReader, GoesOnAfterAHandlerThatThrows) {
    FifoDevices pipes(1);
    std::atomic<int> calls{0};
    EvdevReader reader("Owner", pipes.devices(), [&](const InputEvent&, int64_t) {
        if (++calls == 1) {
            throw std::runtime_error("out of memory");
        }
    });
    reader.start(nothing);
    pipes.send(0, EV_KEY, KEY_A, 1);
    pipes.send(0, EV_KEY, KEY_A, 0);
    EXPECT_TRUE(rig::waitUntil([&] { return calls == 2; }));
    reader.stop();
}

TEST(EvdevReader, HandlesEverythingThatWasSentBeforeStop) {
    FifoDevices pipes(4);
    std::vector<int> codes;
    EvdevReader reader("Owner", pipes.devices(),
                       [&](const InputEvent& event, int64_t) { codes.push_back(event.code); });
    for (int round = 0; round < 50; ++round) {
        codes.clear();
        reader.start(nothing);
        for (int code = 1; code <= 100; ++code) {
            pipes.send(code % 4, EV_KEY, code, 1);
        }
        reader.stop();
        EXPECT_EQ(codes.size(), 100U);
    }
}

TEST(EvdevReader, HandlesNothingAfterStop) {
    FifoDevices pipes(1);
    std::atomic<int> events{0};
    EvdevReader reader("Owner", pipes.devices(), [&](const InputEvent&, int64_t) { ++events; });
    reader.start(nothing);
    reader.stop();
    pipes.send(0, EV_KEY, KEY_A, 1);
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(pipes.drained());
    // It wasn't read, and is there for the next one.
    reader.start(nothing);
    reader.stop();
    EXPECT_EQ(events, 1);
}

TEST(EvdevReader, BringsTheEventsOfAllDevicesIntoTheOrderOfTheirTime) {
    FifoDevices pipes(3);
    std::vector<int> codes;
    EvdevReader reader("Owner", pipes.stampingDevices(),
                       [&](const InputEvent& event, int64_t) { codes.push_back(event.code); });
    const int64_t base = monotonicNowUs() - 1'000'000;
    pipes.send(0, EV_KEY, 3, 1, base + 30);
    pipes.send(0, EV_KEY, 4, 1, base + 40);
    pipes.send(1, EV_KEY, 2, 1, base + 20);
    pipes.send(1, EV_KEY, 6, 1, base + 60);
    pipes.send(2, EV_KEY, 1, 1, base + 10);
    pipes.send(2, EV_KEY, 5, 1, base + 50);
    reader.start(nothing);
    reader.stop();
    EXPECT_THAT(codes, testing::ElementsAre(1, 2, 3, 4, 5, 6));
}

TEST(EvdevReader, WaitsForWhatOneDeviceSentWhileAnotherWasRead) {
    FifoDevices pipes(2);
    EvdevDevices devices = pipes.stampingDevices();
    int asked = 0;
    // Asked when each device is opened, and when the first to be read has been read: before the
    // second one is.
    devices.heldKeys = [&](int) {
        if (++asked == 3) {
            const int64_t nowUs = monotonicNowUs();
            pipes.send(0, EV_KEY, 2, 1, nowUs - 1);
            pipes.send(1, EV_KEY, 3, 1, nowUs);
        }
        return HeldKeys();
    };
    std::vector<int> codes;
    EvdevReader reader("Owner", devices, [&](const InputEvent& event, int64_t) {
        if (event.type == EV_KEY && event.value == 1) {
            codes.push_back(event.code);
        }
    });
    const auto sendFirst = [&](int device) {
        pipes.send(device, EV_SYN, SYN_DROPPED, 0);
        pipes.send(device, EV_SYN, SYN_REPORT, 0);
        pipes.send(device, EV_KEY, 1, 0, monotonicNowUs());
    };
    sendFirst(0);
    sendFirst(1);
    reader.start(nothing);
    ASSERT_TRUE(rig::waitUntil([&] { return pipes.drained(); }));
    reader.stop();
    EXPECT_THAT(codes, testing::ElementsAre(2, 3));
}

// Two writers, whose events alternate between the devices as the kernel's would: each is stamped
// and sent before the next one of either writer is stamped.
TEST(EvdevReader, KeepsTheOrderWhileItReadsWhatIsBeingSent) {
    constexpr int kEvents = 20'000;
    constexpr int kFullBytes = 2000;
    FifoDevices pipes(2);
    std::vector<int> numbers;
    std::vector<int64_t> times;
    EvdevReader reader("Owner", pipes.stampingDevices(),
                       [&](const InputEvent& event, int64_t wallClockMs) {
                           numbers.push_back(event.value);
                           times.push_back(wallClockMs);
                       });
    std::mutex mutex;
    int sent = 0;
    int64_t lastUs = 0;
    const auto send = [&](int device) {
        for (;;) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (sent == kEvents) {
                return;
            }
            const int64_t nowUs = monotonicNowUs();
            if (nowUs > lastUs && pipes.waiting(device) < kFullBytes) {
                pipes.send(device, EV_REL, REL_X, sent++, nowUs);
                lastUs = nowUs;
            }
        }
    };
    reader.start(nothing);
    std::thread first(send, 0);
    std::thread second(send, 1);
    first.join();
    second.join();
    reader.stop();
    std::vector<int> expected(kEvents);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_TRUE(numbers == expected);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
}

TEST(EvdevReader, TellsWhenAnEventHappenedRatherThanWhenItWasRead) {
    FifoDevices pipes(1);
    std::vector<int64_t> times;
    EvdevReader reader(
        "Owner", pipes.stampingDevices(),
        [&](const InputEvent&, int64_t wallClockMs) { times.push_back(wallClockMs); });
    const int64_t nowMs = wallClockNowMs();
    const int64_t nowUs = monotonicNowUs();
    pipes.send(0, EV_KEY, KEY_A, 1, nowUs - 700'000);
    pipes.send(0, EV_KEY, KEY_A, 0, nowUs + 3'600'000'000);  // no clock can have shown this yet
    reader.start(nothing);
    reader.stop();
    ASSERT_EQ(times.size(), 2U);
    EXPECT_NEAR(static_cast<double>(times[0]), static_cast<double>(nowMs - 700), 5);
    EXPECT_GE(times[1], nowMs - 1);
    EXPECT_LE(times[1], wallClockNowMs());
}

TEST(EvdevReader, ReadsADeviceThatIsPluggedInLater) {
    FifoDevices pipes(1);
    std::atomic<int> code{0};
    EvdevReader reader("Owner", pipes.devices(),
                       [&](const InputEvent& event, int64_t) { code = event.code; });
    reader.start(nothing);
    pipes.send(0, EV_KEY, KEY_A, 1);
    ASSERT_TRUE(rig::waitUntil([&] { return code == KEY_A; }));
    for (int key = KEY_B; key < KEY_B + 3; ++key) {
        pipes.plugIn();
        pipes.send(1, EV_KEY, key, 1);
        EXPECT_TRUE(rig::waitUntil([&] { return code == key; }));
        pipes.unplug();
    }
    pipes.send(0, EV_KEY, KEY_A, 1);
    EXPECT_TRUE(rig::waitUntil([&] { return code == KEY_A; }));
    reader.stop();
}

// Root may open everything: somebody else, for the life of a scope.
class Nobody {
  public:
    Nobody() { isNobody_ = geteuid() != 0 || seteuid(kNobody) == 0; }
    ~Nobody() { static_cast<void>(seteuid(getuid())); }
    Nobody(const Nobody&) = delete;
    Nobody& operator=(const Nobody&) = delete;

    bool isNobody() const { return isNobody_; }

  private:
    static constexpr uid_t kNobody = 65534;
    bool isNobody_;
};

TEST(EvdevReader, ReadsADeviceOnceItsPermissionsAllowIt) {
    const Nobody nobody;
    ASSERT_TRUE(nobody.isNobody());
    FifoDevices pipes(1);
    std::atomic<int> events{0};
    const std::string path = pipes.folder().file("event0");
    chmod(path.c_str(), 0);
    EvdevReader reader("Owner", pipes.devices(), [&](const InputEvent&, int64_t) { ++events; });
    pipes.send(0, EV_KEY, KEY_A, 1);
    reader.start(nothing);
    chmod(path.c_str(), 0600);
    EXPECT_TRUE(rig::waitUntil([&] { return events == 1; }));
    reader.stop();
}

TEST(EvdevReader, ReadsAtNormalPriority) {
    FifoDevices pipes(1);
    std::atomic<int> policy{-1};
    std::atomic<int> niceness{-100};
    EvdevReader reader("Owner", pipes.devices(), [&](const InputEvent&, int64_t) {
        niceness = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        policy = sched_getscheduler(0);
    });
    reader.start(nothing);
    pipes.send(0, EV_KEY, KEY_A, 1);
    EXPECT_TRUE(rig::waitUntil([&] { return policy != -1; }));
    reader.stop();
    EXPECT_EQ(policy, sched_getscheduler(0));
    EXPECT_EQ(niceness, getpriority(PRIO_PROCESS, 0));
}

// Its processor time so far, to the nanosecond.
std::string processorTime(pid_t thread) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/schedstat");
    std::string nanoseconds;
    file >> nanoseconds;
    return nanoseconds;
}

TEST(EvdevReader, DoesNotRunWhileNothingIsPressed) {
    FifoDevices pipes(12);
    std::atomic<pid_t> thread{0};
    EvdevReader reader("Owner", pipes.devices(),
                       [&](const InputEvent&, int64_t) { thread = gettid(); });
    reader.start(nothing);
    pipes.send(0, EV_KEY, KEY_A, 1);
    ASSERT_TRUE(rig::waitUntil([&] { return thread != 0; }));
    // Until it has come to rest, and then for a while.
    std::string before;
    ASSERT_TRUE(rig::waitUntil(
        [&] { return std::exchange(before, processorTime(thread)) == processorTime(thread); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(processorTime(thread), before);
    reader.stop();
}

TEST(EvdevReader, StartsAndStopsTwoHundredTimesOnFortyDevicesWithoutALeak) {
    FifoDevices pipes(40);
    const size_t descriptorsBefore = rig::openDescriptors();
    const size_t threadsBefore = rig::runningThreads();
    {
        EvdevReader reader("Owner", pipes.devices(), [](const InputEvent&, int64_t) {});
        for (int round = 0; round < 200; ++round) {
            reader.start(nothing);
            reader.stop();
        }
    }
    EXPECT_EQ(rig::openDescriptors(), descriptorsBefore);
    EXPECT_TRUE(rig::waitUntil([&] { return rig::runningThreads() == threadsBefore; }));
}

TEST(EvdevReader, StopsWithFortyDevicesPromptly) {
    FifoDevices pipes(40);
    std::atomic<int> opened{0};
    EvdevDevices devices = pipes.devices();
    devices.reportsKeys = [&](int) { return ++opened > 0; };
    EvdevReader reader("Owner", devices, [](const InputEvent&, int64_t) {});
    std::vector<std::chrono::duration<double, std::milli>> took;
    for (int round = 0; round < 11; ++round) {
        opened = 0;
        reader.start(nothing);
        ASSERT_TRUE(rig::waitUntil([&] { return opened == 40; }));
        const auto before = std::chrono::steady_clock::now();
        reader.stop();
        took.push_back(std::chrono::steady_clock::now() - before);
    }
    std::sort(took.begin(), took.end());
    std::cout << "stop: median " << took[5].count() << " ms, longest " << took.back().count()
              << " ms\n";
    EXPECT_LT(took[5], 100ms);
}

TEST(EvdevReader, EndsItsThreadWithItself) {
    FifoDevices pipes(4);
    const size_t threadsBefore = rig::runningThreads();
    {
        EvdevReader reader("Owner", pipes.devices(), [](const InputEvent&, int64_t) {});
        reader.start(nothing);
    }
    EXPECT_TRUE(rig::waitUntil([&] { return rig::runningThreads() == threadsBefore; }));
}

}  // namespace
}  // namespace pelora
