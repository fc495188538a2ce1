// A recorder that leaves out pictures, and an encoder that is frozen for a while.
#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>

#include "rig/media_file.h"
#include "rig/process_facts.h"
#include "screen_recorder_fixture.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// From looking at the clock to a stop that the capture thread hears of, on a busy machine.
constexpr double kNearSeconds = 0.5;

class ScreenRecorderOverloadTest : public ScreenRecorderTest {
  protected:
    void SetUp() override {
        if (!rig::haveMediaTools()) {
            GTEST_SKIP() << "needs ffmpeg and ffprobe";
        }
        ScreenRecorderTest::SetUp();
        recorder_->setAudioDevicePath("pipewire-audio:42");
        recorder_->setOverload(Overload::Skip);
        recorder_->setStartedHandler([this](int64_t) {
            startedAt_ = Clock::now();
            note("started");
        });
    }
    void TearDown() override { thaw(); }

    void freeze() {
        writer_ = rig::writerOf(getpid());
        ASSERT_GT(writer_, 0);
        ASSERT_EQ(::kill(writer_, SIGSTOP), 0);
    }
    void thaw() {
        if (writer_ > 0) {
            ::kill(writer_, SIGCONT);
            writer_ = 0;
        }
    }
    bool waitForSkipped(int64_t count) {
        return rig::waitUntil([&] { return recorder_->statistics().skippedPictures >= count; });
    }
    double livedSeconds() const {
        return std::chrono::duration<double>(Clock::now() - startedAt_).count();
    }
    double durationOf(const std::string& stream) {
        return std::stod(rig::probe(path_, stream, "stream=duration").at(0));
    }
    // The pictures' places in the film, in pictures.
    std::vector<int64_t> places(int fps) {
        std::vector<int64_t> places;
        for (const std::string& line : rig::probe(path_, "v:0", "packet=pts_time")) {
            places.push_back(std::llround(std::stod(line) * fps));
        }
        return places;
    }
    static int64_t longestJump(const std::vector<int64_t>& places) {
        int64_t longest = 0;
        for (size_t i = 1; i < places.size(); ++i) {
            EXPECT_GT(places[i], places[i - 1]);
            longest = std::max(longest, places[i] - places[i - 1]);
        }
        return longest;
    }
    // Each sample of the device is 100.
    double quietSeconds() {
        const std::vector<float> sound = rig::decodeAudio(path_);
        const auto quiet = std::count_if(sound.begin(), sound.end(), [](float sample) {
            return std::fabs(sample * 32768 - 100) > 50;
        });
        return static_cast<double>(quiet) / 2 / 48000;
    }

    pid_t writer_ = 0;
    Clock::time_point startedAt_;
};

TEST_F(ScreenRecorderOverloadTest, AFrozenEncoderCostsPicturesButNeitherTimeNorSound) {
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForGrabs(20));
    freeze();
    ASSERT_TRUE(waitForSkipped(90));
    const int frozen = source_->grabs;
    EXPECT_EQ(source_->grabs, frozen);
    // The writer has slots for half a second of it.
    const RecordingStatistics then = recorder_->statistics();
    EXPECT_GE(audio_->takenFrames, (then.pictures + then.skippedPictures) * 1600 - 24000);
    thaw();
    ASSERT_TRUE(waitForGrabs(frozen + 20));
    const double lived = livedSeconds();
    recorder_->stop();
    EXPECT_EQ(reports(), (Reports{"started", "complete " + path_}));

    const RecordingStatistics result = recorder_->statistics();
    EXPECT_EQ(result.pictures, source_->grabs);
    EXPECT_EQ(result.soundDroppedMs, 0);
    EXPECT_NEAR(durationOf("v:0"), lived, kNearSeconds);
    EXPECT_NEAR(durationOf("v:0"),
                static_cast<double>(result.pictures + result.skippedPictures) / 30, 0.002);
    EXPECT_NEAR(durationOf("a:0"), durationOf("v:0"), 0.040);
    EXPECT_GE(longestJump(places(30)), 85);
    // At the beginning and the end, where a portion is on its way and the encoder rings.
    EXPECT_LT(quietSeconds(), 0.5);
}

TEST_F(ScreenRecorderOverloadTest, AFilmThatIsStoppedWhileItsEncoderIsAwayLastsUntilThen) {
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForGrabs(20));
    freeze();
    ASSERT_TRUE(waitForSkipped(45));
    const double lived = livedSeconds();
    auto stopped = std::async(std::launch::async, [this] { recorder_->stop(); });
    EXPECT_TRUE(rig::waitUntil([this] { return audio_->calls().back() == "stop"; }));
    thaw();
    stopped.get();
    EXPECT_EQ(reports(), (Reports{"started", "complete " + path_}));
    EXPECT_NEAR(durationOf("v:0"), lived, kNearSeconds);
    EXPECT_NEAR(durationOf("a:0"), durationOf("v:0"), 0.040);
    const std::vector<int64_t> shown = places(30);
    EXPECT_EQ(shown.size(), static_cast<size_t>(source_->grabs) + 1);
    EXPECT_GE(shown.back() - shown[shown.size() - 2], 44);
    // The last picture, twice.
    const std::vector<uint8_t> pixels = rig::decodeRgb24(path_);
    constexpr size_t kPicture = size_t{3} * 64 * 48;
    ASSERT_GE(pixels.size(), 2 * kPicture);
    EXPECT_NEAR(int{pixels[pixels.size() - kPicture / 2]},
                int{pixels[pixels.size() - kPicture - kPicture / 2]}, 3);
}

TEST_F(ScreenRecorderOverloadTest, AFilmThatIsPausedWhileItsEncoderIsAwayKeepsTheTimeBefore) {
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForGrabs(20));
    freeze();
    ASSERT_TRUE(waitForSkipped(45));
    recorder_->pause();
    const auto pausedAt = Clock::now();
    thaw();
    ASSERT_TRUE(rig::waitUntil([&] { return Clock::now() - pausedAt > 1s; }));
    const int grabs = source_->grabs;
    const auto resumedAt = Clock::now();
    recorder_->resume();
    ASSERT_TRUE(waitForGrabs(grabs + 20));
    const double lived =
        livedSeconds() - std::chrono::duration<double>(resumedAt - pausedAt).count();
    recorder_->stop();
    EXPECT_NEAR(durationOf("v:0"), lived, kNearSeconds);
    EXPECT_NEAR(durationOf("a:0"), durationOf("v:0"), 0.040);
    EXPECT_GE(longestJump(places(30)), 44);
}

TEST_F(ScreenRecorderOverloadTest, ASlowSourceCostsPicturesButNoTime) {
    recorder_->setAudioDevicePath("");
    source_->onGrab = [](int grab) {
        const auto until = Clock::now() + (grab == 10 ? 1000ms : 25ms);
        return rig::waitUntil([&] { return Clock::now() >= until; });
    };
    recorder_->start(path_, 60, 64);
    ASSERT_TRUE(waitForGrabs(40));
    const double lived = livedSeconds();
    recorder_->stop();
    EXPECT_NEAR(durationOf("v:0"), lived, kNearSeconds);
    EXPECT_GE(recorder_->statistics().skippedPictures, 58 + 10);
    // What came at last lies where it came.
    EXPECT_GE(longestJump(places(60)), 55);
}

TEST_F(ScreenRecorderOverloadTest, WithoutTheOptionPicturesWaitForTheEncoder) {
    recorder_->setOverload(Overload::Late);
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForGrabs(20));
    freeze();
    const auto until = Clock::now() + 1s;
    rig::waitUntil([&] { return Clock::now() >= until; });
    const int frozen = source_->grabs;
    thaw();
    ASSERT_TRUE(waitForGrabs(frozen + 20));
    recorder_->stop();
    EXPECT_EQ(recorder_->statistics().skippedPictures, 0);
    EXPECT_GE(recorder_->statistics().worstLateMs, 500);
    EXPECT_EQ(places(30).size(), static_cast<size_t>(source_->grabs));
    EXPECT_EQ(longestJump(places(30)), 1);
}

}  // namespace
}  // namespace pelora
