#include "input/evdev_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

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
    EvdevReader reader("Owner", pipes.devices(), [](const input_event&) {});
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
    EvdevReader reader("Owner", {path, {}}, [](const input_event&) {});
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
    EvdevReader reader("Owner", pipes.devices(), [&](const input_event& event) {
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
    EvdevReader reader("Owner", {pipes.folder().path(), {}},
                       [](const input_event&) { ADD_FAILURE() << "no device reports keys"; });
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
                       [](const input_event&) {});
    reader.start(nothing);
    EXPECT_TRUE(rig::waitUntil([&] { return asked == 1; }));
    reader.stop();
    EXPECT_EQ(asked, 1);
}

TEST(EvdevReader, EndsTheThreadOfADeviceThatFails) {
    const rig::TemporaryFolder folder;
    // Reading a directory fails with EISDIR at every attempt, as an unplugged device does with
    // ENODEV.
    std::filesystem::create_directory(folder.file("event0"));
    std::atomic<int> opened{0};
    EvdevReader reader("Owner",
                       {folder.path(),
                        [&](int) {
                            ++opened;
                            return true;
                        }},
                       [](const input_event&) {});
    const size_t threadsBefore = rig::runningThreads();
    reader.start(nothing);
    ASSERT_TRUE(rig::waitUntil([&] { return opened == 1; }));
    // What is left is the reader thread.
    EXPECT_TRUE(rig::waitUntil([&] { return rig::runningThreads() == threadsBefore + 1; }));
    reader.stop();
}

TEST(EvdevReader, SurvivesAHandlerThatThrows) {
    FifoDevices pipes(1);
    std::atomic<int> calls{0};
    EvdevReader reader("Owner", pipes.devices(), [&](const input_event&) {
        ++calls;
        throw std::runtime_error("out of memory");
    });
    reader.start(nothing);
    pipes.send(0, EV_KEY, KEY_A, 1);
    EXPECT_TRUE(rig::waitUntil([&] { return calls == 1; }));
    reader.stop();
}

TEST(EvdevReader, PollsInTheLowestSchedulingClass) {
    FifoDevices pipes(1);
    std::atomic<int> policy{-1};
    EvdevReader reader("Owner", pipes.devices(),
                       [&](const input_event&) { policy = sched_getscheduler(0); });
    reader.start(nothing);
    pipes.send(0, EV_KEY, KEY_A, 1);
    EXPECT_TRUE(rig::waitUntil([&] { return policy != -1; }));
    reader.stop();
    EXPECT_EQ(policy, SCHED_IDLE);
}

TEST(EvdevReader, StartsAndStopsTwoHundredTimesOnFortyDevicesWithoutALeak) {
    FifoDevices pipes(40);
    EvdevReader reader("Owner", pipes.devices(), [](const input_event&) {});
    const size_t descriptorsBefore = rig::openDescriptors();
    const size_t threadsBefore = rig::runningThreads();
    for (int round = 0; round < 200; ++round) {
        reader.start(nothing);
        reader.stop();
    }
    EXPECT_EQ(rig::openDescriptors(), descriptorsBefore);
    EXPECT_TRUE(rig::waitUntil([&] { return rig::runningThreads() == threadsBefore; }));
}

TEST(EvdevReader, StopsFortyPollingDevicesPromptly) {
    FifoDevices pipes(40);
    std::atomic<int> opened{0};
    EvdevReader reader("Owner",
                       {pipes.folder().path(),
                        [&](int) {
                            ++opened;
                            return true;
                        }},
                       [](const input_event&) {});
    std::chrono::duration<double, std::milli> shortest = 1h;
    for (int round = 0; round < 10; ++round) {
        opened = 0;
        reader.start(nothing);
        ASSERT_TRUE(rig::waitUntil([&] { return opened == 40; }));
        const auto before = std::chrono::steady_clock::now();
        reader.stop();
        shortest =
            std::min<decltype(shortest)>(shortest, std::chrono::steady_clock::now() - before);
    }
    std::cout << "stop: " << shortest.count() << " ms\n";
    // Threads of the idle class wait for everybody else on a busy machine: the best round is the
    // one that an idle machine would always show.
    EXPECT_LT(shortest, 100ms);
}

TEST(EvdevReader, EndsItsThreadsWithItself) {
    FifoDevices pipes(4);
    const size_t threadsBefore = rig::runningThreads();
    {
        EvdevReader reader("Owner", pipes.devices(), [](const input_event&) {});
        reader.start(nothing);
    }
    EXPECT_TRUE(rig::waitUntil([&] { return rig::runningThreads() == threadsBefore; }));
}

}  // namespace
}  // namespace pelora
