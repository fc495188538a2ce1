#include "controls/recording_controls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstdarg>
#include <fstream>

#include "rig/child_process.h"
#include "rig/expect_message.h"
#include "rig/fake_frame_source.h"
#include "rig/recorded_events.h"
#include "rig/temporary_folder.h"

namespace {

// A camera that another program uses: its recorder goes on trying for 2.5 s.
std::atomic<bool> cameraIsBusy{false};

}  // namespace

// The names are the linker's.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
int __real_ioctl(int fd, unsigned long request, void* argument);

int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* const argument = va_arg(arguments, void*);
    va_end(arguments);
    if (cameraIsBusy && request == VIDIOC_S_FMT) {
        return 0;
    }
    if (cameraIsBusy && request == VIDIOC_REQBUFS) {
        errno = EBUSY;
        return -1;
    }
    return __real_ioctl(fd, request, argument);
}
}
// NOLINTEND(bugprone-reserved-identifier)

namespace pelora {
namespace {

using rig::messageOf;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

constexpr int kFps = 25;
constexpr int kWidth = 64;
constexpr const char* kNoCamera = "/dev/video-that-is-not-there";

class RecordingControlsTest : public testing::Test {
  protected:
    std::unique_ptr<IScreenFrameSource> source() {
        return std::make_unique<rig::FakeFrameSource>(source_);
    }
    void start() { controls_.start(film_, kFps, kWidth, {}, source()); }
    bool waitForFailure() {
        return rig::waitUntil([this] { return afterFailures_ > 0; });
    }

    const rig::TemporaryFolder folder_;
    const std::string film_ = folder_.file("film.mp4");
    const std::string cameraFile_ = folder_.file("camera.mp4");
    const std::shared_ptr<rig::FakeSourceControl> source_ =
        std::make_shared<rig::FakeSourceControl>();
    rig::RecordedEvents events_;
    std::atomic<size_t> failuresToldBefore_{0};
    std::atomic<int> afterFailures_{0};
    RecordingControls controls_{events_, [this] {
                                    failuresToldBefore_ = events_.failed().size();
                                    ++afterFailures_;
                                }};
};

TEST_F(RecordingControlsTest, RefusesWhatIsNoSelection) {
    EXPECT_EQ(messageOf([&] { controls_.setAudioDevice(""); }), "setAudioDevice requires path");
    EXPECT_EQ(messageOf([&] { controls_.setCameraSource("", cameraFile_); }),
              "setCameraSource requires devicePath");
    EXPECT_EQ(messageOf([&] { controls_.setCameraSource("", ""); }),
              "setCameraSource requires devicePath");
}

TEST_F(RecordingControlsTest, RefusesOneFileForScreenAndCamera) {
    controls_.setCameraSource(kNoCamera, film_);
    EXPECT_EQ(messageOf([&] { controls_.requireStartable(film_, {}); }),
              "startRecording requires another outputPath than the camera's");
    controls_.setCameraSource(kNoCamera, "");
    controls_.requireStartable(film_, {});
}

TEST_F(RecordingControlsTest, RefusesASecondRecordingBeforeItLooksAtAnythingElse) {
    start();
    controls_.setCameraSource(kNoCamera, film_);
    EXPECT_EQ(messageOf([&] { controls_.requireStartable(film_, {}); }),
              "startRecording called while already recording");
}

TEST_F(RecordingControlsTest, TellsOfTheStartAndTheEnd) {
    start();
    EXPECT_TRUE(controls_.isRecording());
    ASSERT_TRUE(rig::waitUntil([this] { return source_->grabs >= 3; }));
    int finished = 0;
    controls_.stop([&] {
        ++finished;
        EXPECT_FALSE(controls_.isRecording());
        EXPECT_EQ(source_->destroyed, 1) << "the source is kept";
    });
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(events_.started().size(), 1U);
    EXPECT_THAT(events_.completed(), ElementsAre(film_));
    EXPECT_THAT(events_.failed(), IsEmpty());
    EXPECT_EQ(afterFailures_, 0);
}

TEST_F(RecordingControlsTest, LeavesNothingOfAStartThatIsRefused) {
    controls_.setCameraSource(kNoCamera, cameraFile_);
    EXPECT_EQ(messageOf([&] { controls_.start(film_, kFps, 0, {}, source()); }),
              "ScreenRecorder.start requires targetWidth > 0");
    EXPECT_EQ(source_->destroyed, 1);
    EXPECT_FALSE(controls_.isRecording());
    // A camera that was left on would be refused now.
    start();
    ASSERT_TRUE(rig::waitUntil([this] { return source_->grabs >= 1; }));
    controls_.stop([] {});
    EXPECT_THAT(events_.completed(), ElementsAre(film_));
}

TEST_F(RecordingControlsTest, TheScreenGoesOnWithoutItsCamera) {
    controls_.setCameraSource(kNoCamera, cameraFile_);
    start();
    ASSERT_TRUE(rig::waitUntil([this] { return !events_.failed().empty(); }));
    EXPECT_THAT(events_.failed().front(), StartsWith("camera recording failed: "));
    EXPECT_TRUE(controls_.isRecording());
    EXPECT_EQ(afterFailures_, 0);
    ASSERT_TRUE(rig::waitUntil([this] { return source_->grabs >= 1; }));
    controls_.stop([] {});
    EXPECT_THAT(events_.completed(), ElementsAre(film_));
}

TEST_F(RecordingControlsTest, StartsAgainThoughTheCameraOfAFailedRecordingIsStillOn) {
    const std::string device = folder_.file("video0");
    std::ofstream(device) << "a file";
    cameraIsBusy = true;
    controls_.setCameraSource(device, cameraFile_);
    source_->onGrab = [](int grab) { return grab < 3; };
    start();
    ASSERT_TRUE(waitForFailure());
    // As the listener of that failure may do, without a stop.
    source_->onGrab = nullptr;
    const int grabs = source_->grabs;
    EXPECT_EQ(messageOf([&] { start(); }), "");
    EXPECT_TRUE(controls_.isRecording());
    EXPECT_TRUE(rig::waitUntil([&] { return source_->grabs > grabs; }));
    controls_.stop([] {});
    cameraIsBusy = false;
    EXPECT_THAT(events_.completed(), ElementsAre(film_));
}

TEST_F(RecordingControlsTest, ACameraOfOneRecordingAloneTakesThePlaceOfTheSelectedOne) {
    controls_.setCameraSource(kNoCamera, film_);
    RecordingOptions options;
    options.camera = CameraOption{kNoCamera, cameraFile_};
    controls_.requireStartable(film_, options);
    options.camera = CameraOption{"", ""};
    controls_.requireStartable(film_, options);
    controls_.start(film_, kFps, kWidth, options, source());
    ASSERT_TRUE(rig::waitUntil([this] { return source_->grabs >= 3; }));
    controls_.stop([] {});
    EXPECT_THAT(events_.failed(), IsEmpty()) << "a camera was opened";
}

TEST_F(RecordingControlsTest, AfterAFailureTheEndIsMadeBeforeStoppingIsRefused) {
    source_->onGrab = [](int grab) { return grab < 3; };
    start();
    ASSERT_TRUE(waitForFailure());
    EXPECT_EQ(failuresToldBefore_, 1U) << "told after what follows a failure";
    int finished = 0;
    EXPECT_EQ(messageOf([&] { controls_.stop([&] { ++finished; }); }),
              "ScreenRecorder.stop called while not recording");
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(source_->destroyed, 1);
    EXPECT_THAT(events_.failed(), ElementsAre("ScreenRecorder frame source failed to grab frame"));
    EXPECT_THAT(events_.completed(), IsEmpty());
}

TEST_F(RecordingControlsTest, EndingFinishesTheFileAndLeavesThemUsable) {
    start();
    ASSERT_TRUE(rig::waitUntil([this] { return source_->grabs >= 1; }));
    controls_.end();
    controls_.end();
    EXPECT_THAT(events_.completed(), ElementsAre(film_));
    EXPECT_EQ(source_->destroyed, 1);
    start();
    EXPECT_TRUE(controls_.isRecording());
}

TEST_F(RecordingControlsTest, SettlingLeavesARunningRecordingAlone) {
    start();
    controls_.settle();
    EXPECT_TRUE(controls_.isRecording());
    EXPECT_EQ(source_->destroyed, 0);
}

TEST_F(RecordingControlsTest, HasToldOfAFailureWhenItSaysThatNothingIsRecordedAnyMore) {
    source_->onGrab = [](int grab) { return grab < 3; };
    start();
    ASSERT_TRUE(rig::waitUntil([this] { return !controls_.isRecordingStill(); }));
    EXPECT_EQ(events_.failed().size(), 1U);
    EXPECT_EQ(afterFailures_, 1);
    EXPECT_EQ(source_->destroyed, 1);
    start();
    EXPECT_TRUE(controls_.isRecordingStill());
}

TEST_F(RecordingControlsTest, PausesAndResumesOnlyWhatRecords) {
    EXPECT_EQ(messageOf([&] { controls_.pause(); }),
              "ScreenRecorder.pause called while not recording");
    EXPECT_EQ(messageOf([&] { controls_.resume(); }),
              "ScreenRecorder.resume called while not recording");
    start();
    controls_.pause();
    controls_.resume();
}

TEST_F(RecordingControlsTest, HasNoKeysToTellOfWhereNoneWereAskedFor) {
    EXPECT_THAT(controls_.stopKeyboard(), IsEmpty());
}

}  // namespace
}  // namespace pelora
