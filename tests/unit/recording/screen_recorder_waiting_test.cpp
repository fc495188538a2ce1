// What the capture thread does while no picture is due.
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <chrono>
#include <ctime>
#include <future>
#include <thread>

#include "base/contract_error.h"
#include "base/unique_fd.h"
#include "recording/screen_recorder.h"
#include "rig/open_descriptors.h"
#include "rig/process_facts.h"
#include "screen_recorder_fixture.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

class ScreenRecorderWaitingTest : public ScreenRecorderTest {
  protected:
    void SetUp() override {
        ScreenRecorderTest::SetUp();
        source_->eventDescriptor = events_.get();
    }

    void announceEvent() { eventfd_write(events_.get(), 1); }
    void takeEvent() {
        eventfd_t count = 0;
        eventfd_read(events_.get(), &count);
    }

    const UniqueFd events_{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
};

TEST_F(ScreenRecorderWaitingTest, TakesInWhatTheSourceAnnouncesBetweenTwoPictures) {
    source_->onPump = [this] { takeEvent(); };
    recorder_->start(path_, 1, 64);
    ASSERT_TRUE(waitForGrabs(1));
    for (int i = 1; i <= 5; ++i) {
        announceEvent();
        ASSERT_TRUE(rig::waitUntil([&] { return source_->pumps >= i; }));
    }
    EXPECT_EQ(source_->pumps, 5);
    EXPECT_LE(source_->grabs, 2);
    recorder_->stop();
}

TEST_F(ScreenRecorderWaitingTest, TakesInWhatTheSourceAnnouncesInAPause) {
    source_->onPump = [this] { takeEvent(); };
    recorder_->start(path_, 100, 64);
    ASSERT_TRUE(waitForGrabs(1));
    recorder_->pause();
    for (int i = 0; i < 5; ++i) {
        const int pumps = source_->pumps;
        announceEvent();
        ASSERT_TRUE(rig::waitUntil([&] { return source_->pumps > pumps; }));
    }
    recorder_->stop();
}

TEST_F(ScreenRecorderWaitingTest, AsksASourceThatNeverFallsSilentOnceAMillisecondAtMost) {
    announceEvent();  // and nobody takes it
    recorder_->start(path_, 1, 64);
    ASSERT_TRUE(waitForGrabs(1));
    const auto before = std::chrono::steady_clock::now();
    const int pumpsBefore = source_->pumps;
    ASSERT_TRUE(rig::waitUntil([&] { return source_->pumps >= pumpsBefore + 50; }));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 49ms);
    recorder_->stop();
    EXPECT_EQ(reports(), (Reports{"started", "complete " + path_}));
}

TEST_F(ScreenRecorderWaitingTest, FailsWithWhatAPumpThrows) {
    source_->onPump = [] { throwContractError("the server is gone"); };
    recorder_->start(path_, 1, 64);
    ASSERT_TRUE(waitForGrabs(1));
    announceEvent();
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(reports(), (Reports{"started", "failed the server is gone"}));
}

// Otherwise it would be told at the end of the pause, when what was to be recorded has begun.
TEST_F(ScreenRecorderWaitingTest, MissesItsWriterInAPauseAtOnce) {
    source_->onPump = [this] { takeEvent(); };
    recorder_->start(path_, 100, 64);
    ASSERT_TRUE(waitForGrabs(2));
    recorder_->pause();
    // It has come to rest where it takes in an event and no picture.
    ASSERT_TRUE(rig::waitUntil([&] {
        const int grabs = source_->grabs;
        const int pumps = source_->pumps;
        announceEvent();
        return rig::waitUntil([&] { return source_->pumps > pumps; }) && source_->grabs == grabs;
    }));
    const pid_t writer = rig::writerOf(getpid());
    ASSERT_GT(writer, 0);
    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(reports(),
              (Reports{"started", "failed recording writer was ended by signal 9 (Killed)"}));
    EXPECT_FALSE(recorder_->isRecording());
}

// Whatever the pause lasted: it is counted from its end, not from its beginning.
TEST_F(ScreenRecorderWaitingTest, TakesTheFirstPictureOneIntervalAfterAPause) {
    std::vector<std::chrono::steady_clock::time_point> grabbed;
    source_->onGrab = [&](int) {
        grabbed.push_back(std::chrono::steady_clock::now());
        return true;
    };
    recorder_->start(path_, 20, 64);
    ASSERT_TRUE(waitForGrabs(2));
    recorder_->pause();
    const auto settled = std::chrono::steady_clock::now() + 150ms;
    rig::waitUntil([&] { return std::chrono::steady_clock::now() >= settled; });
    const int grabs = source_->grabs;
    const auto resumed = std::chrono::steady_clock::now();
    recorder_->resume();
    ASSERT_TRUE(waitForGrabs(grabs + 2));
    recorder_->stop();
    EXPECT_GE(grabbed.at(static_cast<size_t>(grabs)) - resumed, 50ms);
    EXPECT_GE(grabbed.at(static_cast<size_t>(grabs) + 1) - resumed, 100ms);
}

// Its processor time, of all threads: what a busy machine withholds isn't counted.
std::chrono::nanoseconds processorTime() {
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

TEST_F(ScreenRecorderWaitingTest, TakesNoProcessorBetweenTwoPicturesNorInAPause) {
    recorder_->start(path_, 1, 64);
    ASSERT_TRUE(waitForGrabs(1));
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused);
        if (paused) {
            recorder_->pause();
        }
        const auto before = processorTime();
        std::this_thread::sleep_for(400ms);
        EXPECT_LT(processorTime() - before, 150ms);
    }
    recorder_->stop();
}

TEST_F(ScreenRecorderWaitingTest, StopDoesntWaitForTheNextPicture) {
    recorder_->start(path_, 1, 64);
    ASSERT_TRUE(waitForGrabs(1));
    const auto before = std::chrono::steady_clock::now();
    auto stopped = std::async(std::launch::async, [this] { recorder_->stop(); });
    // Then comes the file's end, which the disk may hold up.
    EXPECT_TRUE(rig::waitUntil([&] { return source_->released == 1; }));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 800ms) << "of a second";
    stopped.get();
    EXPECT_EQ(source_->grabs, 1);
}

TEST_F(ScreenRecorderWaitingTest, LeavesNoDescriptorBehind) {
    const size_t before = rig::openDescriptors();
    recorder_->start(path_, 100, 64);
    ASSERT_TRUE(waitForGrabs(1));
    recorder_->stop();
    EXPECT_EQ(rig::openDescriptors(), before);
    source_->onGrab = [](int) { return false; };
    recorder_->start(path_, 100, 64);
    ASSERT_TRUE(rig::waitUntil([&] { return !recorder_->isRecording(); }));
    recorder_->joinFinishedThread();
    EXPECT_EQ(rig::openDescriptors(), before);
}

}  // namespace
}  // namespace pelora
