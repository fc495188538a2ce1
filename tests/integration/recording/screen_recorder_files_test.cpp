// Recordings from start to stop, judged by their files, and what they leave behind in the process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "recording/screen_recorder.h"
#include "rig/child_process.h"
#include "rig/fake_frame_source.h"
#include "rig/media_file.h"
#include "rig/temporary_folder.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

class ScreenRecorderFilesTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!rig::haveMediaTools()) {
            GTEST_SKIP() << "ffmpeg or ffprobe isn't installed";
        }
        giveSource();
    }

    void giveSource() {
        source_ = std::make_shared<rig::FakeSourceControl>();
        recorder_.setFrameSource(std::make_unique<rig::FakeFrameSource>(source_));
    }

    bool waitForGrabs(int count) {
        return rig::waitUntil([&] { return source_->grabs >= count; });
    }

    size_t framesOf(const std::string& path) {
        return rig::decodeRgb24(path).size() / (size_t{3} * 64 * 48);
    }

    rig::TemporaryFolder folder_;
    const std::string path_ = folder_.file("out.mp4");
    std::shared_ptr<rig::FakeSourceControl> source_;
    ScreenRecorder recorder_;
};

TEST_F(ScreenRecorderFilesTest, WritesEveryGrabInItsOrder) {
    recorder_.start(path_, 60, 64);
    ASSERT_TRUE(waitForGrabs(20));
    recorder_.stop();
    const auto decoded = rig::decodeRgb24(path_);
    const size_t pictureBytes = size_t{3} * 64 * 48;
    ASSERT_EQ(decoded.size(), pictureBytes * static_cast<size_t>(source_->grabs));
    for (int grab = 1; grab <= 20; ++grab) {
        // Picture number n is grey of 8 n.
        const int shade = decoded[static_cast<size_t>(grab - 1) * pictureBytes + pictureBytes / 2];
        EXPECT_NEAR(shade, grab * 8, 3) << grab;
    }
}

TEST_F(ScreenRecorderFilesTest, AddsNothingForAPause) {
    recorder_.start(path_, 50, 64);
    ASSERT_TRUE(waitForGrabs(5));
    recorder_.pause();
    const auto until = std::chrono::steady_clock::now() + 1s;
    rig::waitUntil([&] { return std::chrono::steady_clock::now() >= until; });
    recorder_.resume();
    ASSERT_TRUE(waitForGrabs(10));
    recorder_.stop();
    EXPECT_EQ(framesOf(path_), static_cast<size_t>(source_->grabs));
    EXPECT_LT(std::stod(rig::probe(path_, "", "format=duration").at(0)), 0.8);
}

TEST_F(ScreenRecorderFilesTest, LeavesAPlayableFileWhenTheThirdGrabFails) {
    source_->onGrab = [](int grab) { return grab < 3; };
    std::string failure;
    recorder_.setFailedHandler([&](const std::string& message) { failure = message; });
    recorder_.start(path_, 50, 64);
    ASSERT_TRUE(rig::waitUntil([&] { return !recorder_.isRecording(); }));
    recorder_.joinFinishedThread();
    EXPECT_EQ(failure, "ScreenRecorder frame source failed to grab frame");
    EXPECT_EQ(framesOf(path_), 2U);
}

TEST_F(ScreenRecorderFilesTest, FinishesTheFileWhenTheProcessEnds) {
    const char* child = std::getenv("RECORDING_CHILD");
    ASSERT_NE(child, nullptr) << "run by ctest, which names the child program";
    for (const char* way : {"return", "exit"}) {
        SCOPED_TRACE(way);
        const std::string path = folder_.file(std::string(way) + ".mp4");
        rig::ChildProcess process({child, path, way});
        ASSERT_EQ(process.wait(20s), 0);
        EXPECT_GE(framesOf(path), 10U);
    }
}

size_t entriesOf(const char* folder) {
    const std::filesystem::directory_iterator iterator(folder);
    return static_cast<size_t>(std::distance(begin(iterator), end(iterator)));
}

size_t residentKiB() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

// Neither a program that runs on nor one that waits to be reaped.
bool hasNoChild() {
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

TEST_F(ScreenRecorderFilesTest, LeavesNothingBehindInTwoHundredRecordings) {
    size_t descriptors = 0;
    size_t threads = 0;
    size_t memoryKiB = 0;
    constexpr int kWarmUp = 40;
    for (int round = 0; round < 200 + kWarmUp; ++round) {
        giveSource();
        const bool fails = round % 4 == 3;
        source_->onGrab = [fails](int grab) { return !fails || grab < 3; };
        recorder_.start(path_, 1000, 64);
        if (fails) {
            ASSERT_TRUE(rig::waitUntil([&] { return !recorder_.isRecording(); }));
            recorder_.joinFinishedThread();
        } else {
            ASSERT_TRUE(waitForGrabs(3));
            recorder_.stop();
        }
        if (round == kWarmUp) {
            descriptors = entriesOf("/proc/self/fd");
            threads = entriesOf("/proc/self/task");
            memoryKiB = residentKiB();
        }
    }
    EXPECT_EQ(entriesOf("/proc/self/fd"), descriptors);
    EXPECT_EQ(entriesOf("/proc/self/task"), threads);
    EXPECT_TRUE(hasNoChild());
    const size_t afterwardsKiB = residentKiB();
    RecordProperty("residentKiBBefore", static_cast<int>(memoryKiB));
    RecordProperty("residentKiBAfter", static_cast<int>(afterwardsKiB));
#ifndef MEDIARECORDER_SANITIZED  // sanitizers keep freed memory back for a while
    EXPECT_LT(afterwardsKiB, memoryKiB + 4096);
#endif
}

}  // namespace
}  // namespace pelora
