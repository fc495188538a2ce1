#include <unistd.h>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/contract_error.h"
#include "recording/screen_recorder.h"
#include "rig/environment.h"
#include "screen_recorder_fixture.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

class ScreenRecorderFailureTest : public ScreenRecorderTest {
  protected:
    // A source that waits like one whose server is silent, until it is interrupted.
    void waitForInterrupt() {
        waits_ = true;
        if (!rig::waitUntil([this] { return source_->interrupted.load(); })) {
            throwContractError("nobody interrupted the wait");
        }
        throwContractError("the wait was interrupted");
    }

    std::atomic<bool> waits_{false};
};

TEST_F(ScreenRecorderFailureTest, EndsByItselfWhenTheSourceRefusesTheThirdGrab) {
    int destroyedAtReport = -1;
    recorder_->setFailedHandler([&](const std::string& message) {
        destroyedAtReport = source_->destroyed;
        note("failed " + message);
    });
    source_->onGrab = [](int grab) { return grab < 3; };
    recorder_->start(path_, 100, 64);
    EXPECT_TRUE(rig::waitUntil([&] { return !recorder_->isRecording(); }));
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(reports(),
              (Reports{"started", "failed ScreenRecorder frame source failed to grab frame"}));
    EXPECT_EQ(rig::messageOf([&] { recorder_->stop(); }),
              "ScreenRecorder.stop called while not recording");
    EXPECT_EQ(source_->released, 0);
    EXPECT_EQ(destroyedAtReport, 1);  // what it held went before the failure was reported
    EXPECT_FALSE(recorder_->pollCursorPosition().valid);
}

TEST_F(ScreenRecorderFailureTest, PassesOnWhatTheSourceThrows) {
    source_->onPrepare = [](int) { throwContractError("no such window"); };
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForReports(1));
    giveSource();
    source_->onGrab = [](int) -> bool { throw std::runtime_error("the window is gone"); };
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForReports(3));
    EXPECT_EQ(reports(),
              (Reports{"failed no such window", "started", "failed the window is gone"}));
}

TEST_F(ScreenRecorderFailureTest, LogsTheFailure) {
    const rig::ScopedVariable debug("PELORA_LINUX_DEBUG", "1");
    testing::internal::CaptureStderr();
    source_->onPrepare = [](int) { throwContractError("no such window"); };
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForReports(1));
    recorder_->joinFinishedThread();
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[pelora-linux] ScreenRecorder.captureLoop: failed: no such window\n"),
              std::string::npos);
}

TEST_F(ScreenRecorderFailureTest, StartsAgainAfterAFailureWithoutBeingJoined) {
    source_->onGrab = [](int) { return false; };
    recorder_->start(path_, 30, 64);
    EXPECT_TRUE(rig::waitUntil([&] { return !recorder_->isRecording(); }));
    EXPECT_EQ(rig::messageOf([&] {
                  recorder_->joinFinishedThread();
                  recorder_->start(path_, 30, 64);
              }),
              "ScreenRecorder.start requires frame source");
    giveSource();
    recorder_->start(path_, 100, 64);
    ASSERT_TRUE(waitForGrabs(2));
    recorder_->stop();
    EXPECT_EQ(reports().back(), "complete " + path_);
}

TEST_F(ScreenRecorderFailureTest, IsDestroyedAfterAFailureThatNobodyJoined) {
    source_->onGrab = [](int) { return false; };
    recorder_->start(path_, 30, 64);
    EXPECT_TRUE(rig::waitUntil([&] { return !recorder_->isRecording(); }));
    recorder_.reset();
    EXPECT_EQ(reports().size(), 2U);
}

TEST_F(ScreenRecorderFailureTest, ReportsOnceWhenStopMeetsAFailure) {
    for (int round = 0; round < 50; ++round) {
        giveSource();
        source_->onGrab = [round](int grab) { return grab < 1 + round % 5; };
        reports_.clear();
        recorder_->start(path_, 1000, 64);
        // No waiting for anything: the rounds spread the stop over all moments of the recording.
        std::this_thread::sleep_for(std::chrono::microseconds(150 * round));
        const std::string refusal = rig::messageOf([&] { recorder_->stop(); });
        recorder_->joinFinishedThread();
        EXPECT_FALSE(recorder_->isRecording());
        const Reports all = reports();
        ASSERT_FALSE(all.empty());
        ASSERT_LE(all.size(), 2U);
        EXPECT_NE(all.back(), "started") << refusal;
    }
}

TEST_F(ScreenRecorderFailureTest, StopEndsAWaitForTheSourceWhichFailsTheRecording) {
    source_->onPrepare = [this](int) { waitForInterrupt(); };
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(rig::waitUntil([&] { return waits_.load(); }));
    const auto before = std::chrono::steady_clock::now();
    recorder_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(reports(), (Reports{"failed the wait was interrupted"}));
}

TEST_F(ScreenRecorderFailureTest, StopEndsAWaitForTheFirstFrameWhichFailsTheRecording) {
    source_->onGrab = [this](int) {
        waitForInterrupt();
        return true;
    };
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(rig::waitUntil([&] { return waits_.load(); }));
    recorder_->stop();
    EXPECT_EQ(reports(), (Reports{"started", "failed the wait was interrupted"}));
}

TEST_F(ScreenRecorderFailureTest, StopEndsAWaitForALaterFrameWhichCompletesTheRecording) {
    source_->onGrab = [this](int grab) {
        if (grab == 3) {
            waitForInterrupt();
        }
        return true;
    };
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(rig::waitUntil([&] { return waits_.load(); }));
    recorder_->stop();
    EXPECT_EQ(reports(), (Reports{"started", "complete " + path_}));
    EXPECT_EQ(source_->released, 1);
}

TEST_F(ScreenRecorderFailureTest, TheDestructorEndsAWaitToo) {
    source_->onPrepare = [this](int) { waitForInterrupt(); };
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(rig::waitUntil([&] { return waits_.load(); }));
    recorder_.reset();
    EXPECT_EQ(reports(), (Reports{"failed the wait was interrupted"}));
}

TEST_F(ScreenRecorderFailureTest, FailsWhereTheFileCannotBeMade) {
    recorder_->start(folder_.file("missing/out.mp4"), 30, 64);
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(reports(), (Reports{"failed avio_open failed"}));
    EXPECT_EQ(source_->grabs, 0);
}

TEST_F(ScreenRecorderFailureTest, ReportsAFullDiskOnceAndRecordsElsewhereAfterwards) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no writable /dev/full here";
    }
    recorder_->start("/dev/full", 100, 64);
    if (rig::waitUntil([&] { return source_->grabs >= 3 || !recorder_->isRecording(); }) &&
        recorder_->isRecording()) {
        recorder_->stop();
    }
    recorder_->joinFinishedThread();
    const Reports all = reports();
    ASSERT_FALSE(all.empty());
    ASSERT_LE(all.size(), 2U);
    const std::string last = all.back();
    EXPECT_TRUE(last == "failed avformat_write_header failed" ||
                last == "failed av_interleaved_write_frame failed during video flush" ||
                last == "failed av_write_trailer failed")
        << last;
    giveSource();
    recorder_->start(path_, 100, 64);
    ASSERT_TRUE(waitForGrabs(2));
    recorder_->stop();
    EXPECT_EQ(reports().back(), "complete " + path_);
}

TEST_F(ScreenRecorderFailureTest, HandsWhatTheCompleteHandlerThrowsToTheFailedHandler) {
    recorder_->setCompleteHandler([](const std::string&) {
        throwContractError("invokeScreenRecordingComplete called without registered callback");
    });
    recorder_->start(path_, 100, 64);
    ASSERT_TRUE(waitForGrabs(1));
    recorder_->stop();
    EXPECT_EQ(reports(),
              (Reports{"started",
                       "failed invokeScreenRecordingComplete called without registered callback"}));
}

TEST_F(ScreenRecorderFailureTest, FailsTheRecordingWhenTheStartedHandlerThrows) {
    recorder_->setStartedHandler([](int64_t) { throwContractError("nobody listens"); });
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(reports(), (Reports{"failed nobody listens"}));
}

TEST_F(ScreenRecorderFailureTest, OnlyLogsWhatTheFailedHandlerThrows) {
    const rig::ScopedVariable debug("PELORA_LINUX_DEBUG", "1");
    testing::internal::CaptureStderr();
    recorder_->setFailedHandler([](const std::string&) { throwContractError("nobody listens"); });
    source_->onGrab = [](int) { return false; };
    recorder_->start(path_, 30, 64);
    EXPECT_TRUE(rig::waitUntil([&] { return !recorder_->isRecording(); }));
    recorder_->joinFinishedThread();
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[pelora-linux] ScreenRecorder failed handler threw: nobody listens\n"),
              std::string::npos);
}

TEST_F(ScreenRecorderFailureTest, SurvivesWhatIsNoStandardException) {
    recorder_->setStartedHandler([](int64_t) { throw 42; });
    recorder_->setFailedHandler([this](const std::string& message) {
        note("failed " + message);
        throw 43;
    });
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForReports(1));
    recorder_->joinFinishedThread();
    EXPECT_EQ(reports(), (Reports{"failed screen recording failed with an unknown error"}));
}

TEST_F(ScreenRecorderFailureTest, RefusesToStartFromItsOwnFailedHandler) {
    std::string refusal;
    recorder_->setFailedHandler([&](const std::string& message) {
        giveSource();
        refusal = rig::messageOf([&] { recorder_->start(path_, 30, 64); });
        note("failed " + message);
    });
    source_->onGrab = [](int) { return false; };
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForReports(2));
    recorder_->joinFinishedThread();
    EXPECT_EQ(refusal, "ScreenRecorder.start called on the capture thread");
}

}  // namespace
}  // namespace pelora
