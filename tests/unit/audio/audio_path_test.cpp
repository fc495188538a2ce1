#include <gtest/gtest.h>
#include <string>

#include "audio/audio_devices.h"
#include "audio/pipewire_audio_capture.h"
#include "rig/expect_message.h"

namespace pelora {
namespace {

std::string parseFailure(const std::string& path) {
    return rig::messageOf([&] { parsePipeWireAudioPath(path); });
}

TEST(AudioPath, GivesTheGlobalIdBehindThePrefix) {
    EXPECT_EQ(parsePipeWireAudioPath("pipewire-audio:0"), 0u);
    EXPECT_EQ(parsePipeWireAudioPath("pipewire-audio:42"), 42u);
    EXPECT_EQ(parsePipeWireAudioPath("pipewire-audio:4294967295"), 4294967295u);
}

TEST(AudioPath, AcceptsWhatStrtoulAcceptsAndKeeps32Bits) {
    EXPECT_EQ(parsePipeWireAudioPath("pipewire-audio: 42"), 42u);
    EXPECT_EQ(parsePipeWireAudioPath("pipewire-audio:+7"), 7u);
    EXPECT_EQ(parsePipeWireAudioPath("pipewire-audio:-1"), 4294967295u);
    EXPECT_EQ(parsePipeWireAudioPath("pipewire-audio:4294967298"), 2u);
    EXPECT_EQ(parsePipeWireAudioPath("pipewire-audio:010"), 10u);
}

TEST(AudioPath, RefusesEveryOtherPrefix) {
    const std::string message = "audio device path must start with pipewire-audio:";
    EXPECT_EQ(parseFailure(""), message);
    EXPECT_EQ(parseFailure("pipewire-audio"), message);
    EXPECT_EQ(parseFailure("PipeWire-audio:12"), message);
    EXPECT_EQ(parseFailure(" pipewire-audio:12"), message);
    EXPECT_EQ(parseFailure("12"), message);
}

TEST(AudioPath, RefusesThePrefixAlone) {
    EXPECT_EQ(parseFailure("pipewire-audio:"), "audio device path requires node id");
}

TEST(AudioPath, RefusesWhatIsNotWhollyANumber) {
    const std::string message = "audio device path node id must be an unsigned integer";
    EXPECT_EQ(parseFailure("pipewire-audio:12a"), message);
    EXPECT_EQ(parseFailure("pipewire-audio:12 "), message);
    EXPECT_EQ(parseFailure("pipewire-audio:x"), message);
    EXPECT_EQ(parseFailure("pipewire-audio: "), message);
    EXPECT_EQ(parseFailure("pipewire-audio:-"), message);
    EXPECT_EQ(parseFailure("pipewire-audio:0x10"), message);
    EXPECT_EQ(parseFailure(std::string("pipewire-audio:12\0", 18)), message);
}

TEST(AudioPath, IsCheckedWhenACaptureIsConstructed) {
    EXPECT_EQ(rig::messageOf([] { PipeWireAudioCapture capture("pipewire-audio:"); }),
              "audio device path requires node id");
    EXPECT_EQ(rig::messageOf([] { PipeWireAudioCapture capture("alsa:1"); }),
              "audio device path must start with pipewire-audio:");
}

TEST(AudioListing, RefusesEveryTypeButOutputAndInput) {
    const std::string message = "listPipeWireAudioDevices type must be 0 (output) or 1 (input)";
    EXPECT_EQ(rig::messageOf([] { listPipeWireAudioDevices(2); }), message);
    EXPECT_EQ(rig::messageOf([] { listPipeWireAudioDevices(-1); }), message);
}

TEST(AudioCapture, BeforeStartRefusesToReadAndKnowsTheRequestedFormat) {
    PipeWireAudioCapture capture("pipewire-audio:1");
    std::vector<int16_t> samples;
    EXPECT_EQ(rig::messageOf([&] { capture.readInterleavedS16(1600, samples); }),
              "PipeWireAudioCapture.readInterleavedS16 called before start");
    EXPECT_EQ(rig::messageOf([&] { capture.readInterleavedS16(0, samples); }),
              "PipeWireAudioCapture.readInterleavedS16 called before start");
    EXPECT_EQ(capture.sampleRate(), 48000);
    EXPECT_EQ(capture.channelCount(), 2);
}

TEST(AudioCapture, StopsAndPumpsWithoutHavingStarted) {
    PipeWireAudioCapture capture("pipewire-audio:1");
    EXPECT_NO_THROW(capture.pump());
    EXPECT_EQ(capture.availableFrames(), 0);
    EXPECT_EQ(capture.newestHeardNs(), 0);
    EXPECT_EQ(capture.eventDescriptor(), -1);
    EXPECT_NO_THROW(capture.stop());
    EXPECT_NO_THROW(capture.stop());
}

}  // namespace
}  // namespace pelora
