#include <algorithm>

#include "base/contract_error.h"
#include "recording/screen_recorder.h"
#include "rig/environment.h"
#include "rig/expect_message.h"
#include "rig/media_file.h"
#include "screen_recorder_fixture.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

class ScreenRecorderAudioTest : public ScreenRecorderTest {
  protected:
    void SetUp() override {
        ScreenRecorderTest::SetUp();
        recorder_->setAudioDevicePath("pipewire-audio:42");
    }

    double durationOf(const std::string& stream) {
        return std::stod(rig::probe(path_, stream, "stream=duration").at(0));
    }
};

TEST_F(ScreenRecorderAudioTest, RecordsAsMuchSoundAsPictures) {
    if (!rig::haveMediaTools()) {
        GTEST_SKIP() << "needs ffmpeg and ffprobe";
    }
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForGrabs(20));
    recorder_->stop();
    EXPECT_EQ(reports(), (Reports{"started", "complete " + path_}));
    EXPECT_EQ(audio_->calls(), (Reports{"open pipewire-audio:42", "start", "stop", "destroy"}));
    EXPECT_NEAR(durationOf("a:0"), durationOf("v:0"), 0.040);
    EXPECT_EQ(recorder_->statistics().pictures, source_->grabs);
}

TEST_F(ScreenRecorderAudioTest, RecordsSeveralDevicesAsOneSound) {
    if (!rig::haveMediaTools()) {
        GTEST_SKIP() << "needs ffmpeg and ffprobe";
    }
    recorder_->setAudioInputs({{"pipewire-audio:42"}, {"pipewire-audio:43", -6}});
    recorder_->start(path_, 30, 64);
    EXPECT_EQ(rig::messageOf([&] { recorder_->setAudioInputs({}); }),
              "ScreenRecorder.setAudioInputs called while recording");
    ASSERT_TRUE(waitForGrabs(20));
    recorder_->stop();
    EXPECT_EQ(reports(), (Reports{"started", "complete " + path_}));
    EXPECT_EQ(audio_->calls(), (Reports{"open pipewire-audio:42", "open pipewire-audio:43", "start",
                                        "start", "stop", "stop", "destroy", "destroy"}));
    EXPECT_NEAR(durationOf("a:0"), durationOf("v:0"), 0.040);
    EXPECT_GT(rig::decodeAudio(path_).size(), 40000u);
}

TEST_F(ScreenRecorderAudioTest, RecordsNoSoundWithoutDevices) {
    if (!rig::haveMediaTools()) {
        GTEST_SKIP() << "needs ffmpeg and ffprobe";
    }
    recorder_->setAudioInputs({});
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForGrabs(3));
    recorder_->stop();
    EXPECT_EQ(audio_->calls(), Reports{});
    EXPECT_EQ(rig::probe(path_, "a:0", "stream=codec_name"), Reports{});
}

TEST_F(ScreenRecorderAudioTest, StopsTheOthersWhenOneDoesNotStart) {
    recorder_->setAudioInputs({{"pipewire-audio:42"}, {"pipewire-audio:43"}});
    audio_->startError = "PipeWireAudioCapture timed out waiting for stream";
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForReports(1));
    recorder_->joinFinishedThread();
    EXPECT_EQ(reports(), (Reports{"failed PipeWireAudioCapture timed out waiting for stream"}));
    const Reports calls = audio_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "start"), 1);
    EXPECT_GE(std::count(calls.begin(), calls.end(), "stop"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "destroy"), 2);
}

TEST_F(ScreenRecorderAudioTest, StopWaitsForTheSoundThatIsOnItsWay) {
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForGrabs(20));
    recorder_->stop();
    // Silence stands for half a slice and one portion at most, and for one at the beginning.
    EXPECT_GE(audio_->takenFrames, source_->grabs * 1600 - 800 - 2 * 1024);
    EXPECT_LE(audio_->takenFrames, source_->grabs * 1600);
}

TEST_F(ScreenRecorderAudioTest, NeverWaitsForADeviceThatDeliversNothing) {
    if (!rig::haveMediaTools()) {
        GTEST_SKIP() << "needs ffmpeg and ffprobe";
    }
    audio_->silent = true;
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForGrabs(15));
    recorder_->stop();
    EXPECT_EQ(audio_->takenFrames, 0);
    EXPECT_NEAR(durationOf("a:0"), durationOf("v:0"), 0.040);
}

TEST_F(ScreenRecorderAudioTest, DropsWhatIsHeardInAPause) {
    if (!rig::haveMediaTools()) {
        GTEST_SKIP() << "needs ffmpeg and ffprobe";
    }
    recorder_->start(path_, 50, 64);
    ASSERT_TRUE(waitForGrabs(20));
    recorder_->pause();
    const int64_t dropped = audio_->droppedFrames;
    const auto until = std::chrono::steady_clock::now() + 1s;
    rig::waitUntil([&] { return std::chrono::steady_clock::now() >= until; });
    const int grabs = source_->grabs;
    recorder_->resume();
    ASSERT_TRUE(waitForGrabs(grabs + 20));
    recorder_->stop();
    EXPECT_GE(audio_->droppedFrames - dropped, 43000);
    EXPECT_NEAR(durationOf("a:0"), durationOf("v:0"), 0.040);
    EXPECT_EQ(recorder_->statistics().soundDroppedMs, 0);
}

TEST_F(ScreenRecorderAudioTest, SaysAtItsEndWhatCameLate) {
    const rig::ScopedVariable debug("PELORA_LINUX_DEBUG", "1");
    testing::internal::CaptureStderr();
    source_->onGrab = [](int grab) {
        if (grab == 3) {
            const auto until = std::chrono::steady_clock::now() + 2500ms;
            rig::waitUntil([&] { return std::chrono::steady_clock::now() >= until; });
        }
        return true;
    };
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForGrabs(6));
    recorder_->stop();
    const std::string log = testing::internal::GetCapturedStderr();
    const RecordingStatistics result = recorder_->statistics();
    EXPECT_GE(result.latePictures, 1);
    EXPECT_GE(result.worstLateMs, 2400);
    EXPECT_GE(result.soundDroppedMs, 2400);
    EXPECT_NE(log.find("[pelora-linux] ScreenRecorder.captureLoop: late pictures=" +
                       std::to_string(result.latePictures) +
                       " worst late ms=" + std::to_string(result.worstLateMs) +
                       " sound dropped ms=" + std::to_string(result.soundDroppedMs) +
                       " skipped pictures=0\n"),
              std::string::npos)
        << log;
}

TEST_F(ScreenRecorderAudioTest, FailsWithTheDevicesMessageBeforeAnyFile) {
    audio_->startError = "PipeWireAudioCapture timed out waiting for stream";
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForReports(1));
    recorder_->joinFinishedThread();
    EXPECT_EQ(reports(), (Reports{"failed PipeWireAudioCapture timed out waiting for stream"}));
    EXPECT_EQ(audio_->calls(), (Reports{"open pipewire-audio:42", "start", "stop", "destroy"}));
    EXPECT_NE(access(path_.c_str(), F_OK), 0);
}

TEST_F(ScreenRecorderAudioTest, StopEndsAWaitForTheDevice) {
    audio_->neverStarts = true;
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(rig::waitUntil([this] {
        const Reports calls = audio_->calls();
        return !calls.empty() && calls.back() == "start";
    }));
    recorder_->stop();
    EXPECT_EQ(reports(), (Reports{"failed interrupted"}));
}

TEST_F(ScreenRecorderAudioTest, ClosesTheFileWhenTheStreamFails) {
    audio_->onPump = [](int pump) {
        if (pump == 3) {
            throwContractError("PipeWire audio stream error: gone");
        }
    };
    recorder_->start(path_, 100, 64);
    ASSERT_TRUE(waitForReports(2));
    recorder_->joinFinishedThread();
    EXPECT_EQ(reports(), (Reports{"started", "failed PipeWire audio stream error: gone"}));
    const Reports calls = audio_->calls();
    EXPECT_EQ(calls.at(calls.size() - 2), "stop");
}

TEST_F(ScreenRecorderAudioTest, CompletesWhenTheStreamFailsOnlyAtTheEnd) {
    std::atomic<bool> fails{false};
    audio_->onPump = [&](int) {
        if (fails) {
            throwContractError("PipeWire audio stream error: gone");
        }
    };
    recorder_->start(path_, 1, 64);
    ASSERT_TRUE(rig::waitUntil([this] { return recorder_->statistics().pictures == 1; }));
    fails = true;
    recorder_->stop();
    EXPECT_EQ(reports(), (Reports{"started", "complete " + path_}));
}

TEST_F(ScreenRecorderAudioTest, RefusesADeviceThatChangesItsChannelsInsteadOfReadingPastTheEnd) {
    audio_->onPump = [this](int pump) { audio_->channelCount = pump < 10 ? 2 : 1; };
    recorder_->start(path_, 100, 64);
    ASSERT_TRUE(waitForReports(2));
    recorder_->joinFinishedThread();
    EXPECT_EQ(reports(),
              (Reports{"started",
                       "failed Mp4Muxer.writeAudioFrameInterleavedS16 channelCount mismatch"}));
}

}  // namespace
}  // namespace pelora
