#include "recording/screen_recorder.h"

#include <pthread.h>
#include <chrono>
#include <filesystem>

#include "rig/environment.h"
#include "screen_recorder_fixture.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

TEST_F(ScreenRecorderTest, RefusesBadArgumentsInOrder) {
    ScreenRecorder bare;
    const auto refusal = [&](const std::string& path, int fps, int width) {
        return rig::messageOf([&] { bare.start(path, fps, width); });
    };
    EXPECT_EQ(refusal("", 0, 0), "ScreenRecorder.start requires outputPath");
    EXPECT_EQ(refusal(path_, 0, 0), "ScreenRecorder.start requires fps > 0");
    EXPECT_EQ(refusal(path_, 1, 0), "ScreenRecorder.start requires targetWidth > 0");
    EXPECT_EQ(refusal(path_, 1, 1), "ScreenRecorder.start requires frame source");
    EXPECT_FALSE(bare.isRecording());
}

TEST_F(ScreenRecorderTest, RefusesToStopPauseOrResumeWhenIdle) {
    EXPECT_EQ(rig::messageOf([&] { recorder_->stop(); }),
              "ScreenRecorder.stop called while not recording");
    EXPECT_EQ(rig::messageOf([&] { recorder_->pause(); }),
              "ScreenRecorder.pause called while not recording");
    EXPECT_EQ(rig::messageOf([&] { recorder_->resume(); }),
              "ScreenRecorder.resume called while not recording");
}

TEST_F(ScreenRecorderTest, AsksItsSourceForSizeAndCursor) {
    ScreenRecorder bare;
    EXPECT_EQ(rig::messageOf([&] { bare.nativeResolution(); }),
              "ScreenRecorder.nativeResolution requires frame source");
    EXPECT_EQ(rig::messageOf([&] { bare.pollCursorPosition(); }),
              "ScreenRecorder.pollCursorPosition requires frame source");
    EXPECT_EQ(recorder_->nativeResolution(), (std::pair<int, int>(64, 48)));
    EXPECT_TRUE(recorder_->pollCursorPosition().valid);
    EXPECT_EQ(recorder_->pollCursorPosition().x, 3);
}

TEST_F(ScreenRecorderTest, RefusesNewSettingsWhileRecording) {
    recorder_->start(path_, 30, 64);
    EXPECT_TRUE(recorder_->isRecording());
    EXPECT_EQ(rig::messageOf([&] { recorder_->setFrameSource(nullptr); }),
              "ScreenRecorder.setFrameSource called while recording");
    EXPECT_EQ(rig::messageOf([&] { recorder_->setAudioDevicePath("pipewire-audio:1"); }),
              "ScreenRecorder.setAudioDevicePath called while recording");
    EXPECT_EQ(rig::messageOf([&] { recorder_->start(path_, 30, 64); }),
              "ScreenRecorder.start called while already recording");
    ASSERT_TRUE(waitForGrabs(1));
    recorder_->stop();
}

TEST_F(ScreenRecorderTest, ReportsStartAndCompletionAndReleasesTheSourceOnce) {
    int targetWidth = 0;
    source_->onPrepare = [&](int width) { targetWidth = width; };
    const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    int64_t startedMs = 0;
    recorder_->setStartedHandler([&](int64_t wallClockMs) {
        startedMs = wallClockMs;
        EXPECT_GT(std::filesystem::file_size(path_), 0U);  // the header is in the file
        note("started");
    });
    recorder_->start(path_, 30, 77);
    ASSERT_TRUE(waitForGrabs(3));
    recorder_->stop();
    EXPECT_EQ(reports(), (Reports{"started", "complete " + path_}));
    EXPECT_GE(startedMs, before);
    EXPECT_EQ(targetWidth, 77);
    EXPECT_EQ(source_->released, 1);
    EXPECT_EQ(source_->destroyed, 0);
    EXPECT_FALSE(recorder_->isRecording());
}

TEST_F(ScreenRecorderTest, LogsItsSteps) {
    const rig::ScopedVariable debug("PELORA_LINUX_DEBUG", "1");
    testing::internal::CaptureStderr();
    recorder_->start(path_, 100, 64);
    ASSERT_TRUE(waitForGrabs(31));
    recorder_->stop();
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string frames = std::to_string(source_->grabs);
    const std::string bytes = std::to_string(std::filesystem::file_size(path_));
    size_t position = 0;
    for (const std::string& line :
         Reports{"thread started", "prepareCapture begin", "prepareCapture done",
                 "muxer.open begin 64x48", "muxer.open done", "wrote frame 1", "wrote frame 30",
                 "output file size=" + bytes + " bytes", "finished with " + frames + " frames"}) {
        const size_t found =
            log.find("[pelora-linux] ScreenRecorder.captureLoop: " + line + "\n", position);
        ASSERT_NE(found, std::string::npos) << line << " in:\n" << log;
        position = found;
    }
    EXPECT_EQ(log.find("wrote frame 2\n"), std::string::npos);
}

TEST_F(ScreenRecorderTest, OnlyLogsThatTheFileIsGoneAtTheEnd) {
    const rig::ScopedVariable debug("PELORA_LINUX_DEBUG", "1");
    testing::internal::CaptureStderr();
    recorder_->start(path_, 100, 64);
    ASSERT_TRUE(waitForGrabs(2));
    std::filesystem::remove(path_);
    recorder_->stop();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ScreenRecorder.captureLoop: stat failed for output file\n"),
              std::string::npos);
    EXPECT_EQ(reports(), (Reports{"started", "complete " + path_}));
}

TEST_F(ScreenRecorderTest, GrabsNoFrameBeforeItIsDueAndCatchesUpAfterALateOne) {
    std::vector<std::chrono::steady_clock::time_point> times;
    source_->onGrab = [&](int grab) {
        times.push_back(std::chrono::steady_clock::now());
        if (grab == 3) {
            const auto until = std::chrono::steady_clock::now() + 120ms;
            rig::waitUntil([&] { return std::chrono::steady_clock::now() >= until; });
        }
        return true;
    };
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForGrabs(12));
    recorder_->stop();
    for (size_t i = 1; i < times.size(); ++i) {
        // 1000 / 30 is 33 ms; the clock's truncation gives one millisecond of play.
        EXPECT_GE(times[i] - times[0], std::chrono::milliseconds(33 * i - 1)) << i;
    }
    // Frames 4, 5 and 6 were due while the third was taken: they follow back to back.
    EXPECT_LT(times[5] - times[3], 60ms);
}

TEST_F(ScreenRecorderTest, TakesNoPictureWhilePaused) {
    recorder_->start(path_, 100, 64);
    ASSERT_TRUE(waitForGrabs(2));
    recorder_->pause();
    EXPECT_TRUE(recorder_->isPaused());
    // The round that was running may still grab; then the number stands.
    const auto settled = std::chrono::steady_clock::now() + 60ms;
    rig::waitUntil([&] { return std::chrono::steady_clock::now() >= settled; });
    const int grabs = source_->grabs;
    EXPECT_FALSE(rig::waitUntil([&] { return source_->grabs != grabs; }, 200ms));
    recorder_->resume();
    EXPECT_FALSE(recorder_->isPaused());
    EXPECT_TRUE(waitForGrabs(grabs + 2));
    recorder_->stop();
}

TEST_F(ScreenRecorderTest, FinishesTheFileWhenStoppedInAPause) {
    recorder_->start(path_, 100, 64);
    ASSERT_TRUE(waitForGrabs(2));
    recorder_->pause();
    recorder_->stop();
    EXPECT_EQ(reports(), (Reports{"started", "complete " + path_}));
    recorder_->start(path_, 100, 64);
    EXPECT_FALSE(recorder_->isPaused());
    recorder_->stop();
}

TEST_F(ScreenRecorderTest, CanBeStoppedAtMoreThanAThousandFramesASecond) {
    recorder_->start(path_, 5000, 64);
    ASSERT_TRUE(waitForGrabs(50));
    recorder_->stop();
    EXPECT_EQ(reports(), (Reports{"started", "complete " + path_}));
}

TEST_F(ScreenRecorderTest, RecordsWithoutHandlers) {
    ScreenRecorder bare;
    auto control = std::make_shared<rig::FakeSourceControl>();
    bare.setFrameSource(std::make_unique<rig::FakeFrameSource>(control));
    bare.start(path_, 100, 64);
    ASSERT_TRUE(rig::waitUntil([&] { return control->grabs >= 2; }));
    bare.stop();
    control->onGrab = [](int) { return false; };
    bare.start(path_, 100, 64);
    EXPECT_TRUE(rig::waitUntil([&] { return !bare.isRecording(); }));
}

TEST_F(ScreenRecorderTest, ClosesTheFileWhenItIsDestroyedWhileRecording) {
    recorder_->start(path_, 100, 64);
    ASSERT_TRUE(waitForGrabs(2));
    recorder_.reset();
    EXPECT_EQ(reports(), (Reports{"started", "complete " + path_}));
    EXPECT_EQ(source_->destroyed, 1);
}

TEST_F(ScreenRecorderTest, TakesTheFlagsBackWhenNoThreadCanBeMade) {
    pthread_attr_t normal;
    pthread_attr_t huge;
    ASSERT_EQ(pthread_getattr_default_np(&normal), 0);
    ASSERT_EQ(pthread_getattr_default_np(&huge), 0);
    // No address space holds such a stack: pthread_create() gives EAGAIN.
    ASSERT_EQ(pthread_attr_setstacksize(&huge, size_t{1} << 52), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    EXPECT_THROW(recorder_->start(path_, 30, 64), std::system_error);
    ASSERT_EQ(pthread_setattr_default_np(&normal), 0);
    pthread_attr_destroy(&normal);
    pthread_attr_destroy(&huge);
    EXPECT_FALSE(recorder_->isRecording());
    recorder_->start(path_, 100, 64);
    ASSERT_TRUE(waitForGrabs(1));
    recorder_->stop();
    EXPECT_EQ(reports(), (Reports{"started", "complete " + path_}));
}

}  // namespace
}  // namespace pelora
