#include <algorithm>

#include "base/contract_error.h"
#include "recording/screen_recorder.h"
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

    static Reports callsFrom(size_t first) {
        const Reports all = FakeAudio::current().calls();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
    }
};

TEST_F(ScreenRecorderAudioTest, ReadsOneFramesWorthPerFrameAndDropsWhatCameBefore) {
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForGrabs(4));
    recorder_->stop();
    const int grabs = source_->grabs;
    EXPECT_EQ(FakeAudio::current().reads, grabs);
    const Reports calls = FakeAudio::current().calls();
    const Reports first = {"open pipewire-audio:42", "start", "discard", "read 1600"};
    ASSERT_GE(calls.size(), first.size());
    EXPECT_EQ(Reports(calls.begin(), calls.begin() + 4), first);
    const Reports last = {"stop", "destroy"};
    EXPECT_EQ(Reports(calls.end() - 2, calls.end()), last);
    // In between it is read; nothing is dropped.
    EXPECT_EQ(Reports(calls.begin() + 3, calls.end() - 2), Reports{"read 1600"});
    EXPECT_EQ(reports(), (Reports{"started", "complete " + path_}));
}

TEST_F(ScreenRecorderAudioTest, DropsWhatIsHeardInAPauseUpToTheNextFrame) {
    recorder_->start(path_, 50, 64);
    ASSERT_TRUE(waitForGrabs(2));
    recorder_->pause();
    ASSERT_TRUE(rig::waitUntil([] { return FakeAudio::current().calls().back() == "discard"; }));
    const size_t paused = FakeAudio::current().calls().size();
    const int reads = FakeAudio::current().reads;
    EXPECT_FALSE(
        rig::waitUntil([&] { return FakeAudio::current().calls().size() != paused; }, 150ms));
    recorder_->resume();
    ASSERT_TRUE(rig::waitUntil([&] { return source_->grabs > reads + 1; }));
    recorder_->stop();
    // From the pause's discards straight to the first frame's read, with no pump between.
    EXPECT_EQ(callsFrom(paused - 1).at(0), "discard");
    EXPECT_EQ(callsFrom(paused - 1).at(1), "read 960");
}

TEST_F(ScreenRecorderAudioTest, FailsWithTheDevicesMessageBeforeAnyFile) {
    FakeAudio::current().startError = "PipeWireAudioCapture timed out waiting for stream";
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(waitForReports(1));
    recorder_->joinFinishedThread();
    EXPECT_EQ(reports(), (Reports{"failed PipeWireAudioCapture timed out waiting for stream"}));
    EXPECT_EQ(FakeAudio::current().calls(),
              (Reports{"open pipewire-audio:42", "start", "stop", "destroy"}));
    EXPECT_NE(access(path_.c_str(), F_OK), 0);
}

TEST_F(ScreenRecorderAudioTest, StopEndsAWaitForTheDevice) {
    FakeAudio::current().neverStarts = true;
    recorder_->start(path_, 30, 64);
    ASSERT_TRUE(rig::waitUntil([] {
        const Reports calls = FakeAudio::current().calls();
        return !calls.empty() && calls.back() == "start";
    }));
    recorder_->stop();
    EXPECT_EQ(reports(), (Reports{"failed interrupted"}));
}

TEST_F(ScreenRecorderAudioTest, ClosesTheFileWhenTheStreamFails) {
    FakeAudio::current().onRead = [](int read) {
        if (read == 3) {
            throwContractError("PipeWire audio stream error: gone");
        }
    };
    recorder_->start(path_, 100, 64);
    ASSERT_TRUE(waitForReports(2));
    recorder_->joinFinishedThread();
    EXPECT_EQ(reports(), (Reports{"started", "failed PipeWire audio stream error: gone"}));
    const Reports calls = FakeAudio::current().calls();
    EXPECT_EQ(calls.at(calls.size() - 2), "stop");
}

TEST_F(ScreenRecorderAudioTest, RefusesADeviceThatChangesItsChannelsInsteadOfReadingPastTheEnd) {
    FakeAudio::current().channelsNow = [] { return FakeAudio::current().reads < 3 ? 2 : 1; };
    recorder_->start(path_, 100, 64);
    ASSERT_TRUE(waitForReports(2));
    recorder_->joinFinishedThread();
    EXPECT_EQ(reports(),
              (Reports{"started",
                       "failed Mp4Muxer.writeAudioFrameInterleavedS16 channelCount mismatch"}));
}

}  // namespace
}  // namespace pelora
