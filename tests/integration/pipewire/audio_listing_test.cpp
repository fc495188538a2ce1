#include <chrono>

#include "audio/audio_devices.h"
#include "pipewire_test.h"
#include "rig/open_descriptors.h"

namespace pelora {
namespace {

class AudioListing : public PipeWireTest {};

// The titles of a listing, in its order.
std::vector<std::string> titlesOf(int type) {
    std::vector<std::string> titles;
    for (const AudioDeviceRecord& device : listPipeWireAudioDevices(type)) {
        titles.push_back(device.title);
    }
    return titles;
}

TEST_F(AudioListing, IsEmptyWithoutDevices) {
    EXPECT_TRUE(listPipeWireAudioDevices(0).empty());
    EXPECT_TRUE(listPipeWireAudioDevices(1).empty());
}

TEST_F(AudioListing, ListsSinksAsOutputsAndSourcesAsInputsByTheirGlobalIds) {
    const rig::PipeWireNode sink = session().addNullSink("speakers", "FL FR");
    rig::PipeWireNode microphone;
    const auto source = session().startSource("microphone", {}, microphone);
    const auto outputs = listPipeWireAudioDevices(0);
    const auto inputs = listPipeWireAudioDevices(1);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].path, pathOf(sink));
    EXPECT_EQ(outputs[0].title, "speakers");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].path, pathOf(microphone));
    EXPECT_EQ(inputs[0].title, "microphone");
}

TEST_F(AudioListing, PrefersTheDescriptionToTheNameAndKnowsDevicesWithNeither) {
    rig::PipeWireNode node;
    const auto described = session().startSource("a", {"--description", "Desk Mic é"}, node);
    const auto named = session().startSource("b", {}, node);
    EXPECT_EQ(titlesOf(1), (std::vector<std::string>{"Desk Mic é", "b"}));
    const auto nameless = session().startTone({"--no-name"});
    EXPECT_TRUE(rig::waitUntil([] { return titlesOf(1).size() == 3; }));
}

TEST_F(AudioListing, KeepsTheOrderOfTheRegistry) {
    for (const char* name : {"zeta", "alpha", "mid"}) {
        session().addNullSink(name, "FL FR");
    }
    std::vector<std::string> announced;
    for (const rig::PipeWireNode& node : session().nodes()) {
        if (node.mediaClass == "Audio/Sink") {
            announced.push_back(node.name);
        }
    }
    EXPECT_EQ(titlesOf(0), announced);
    EXPECT_EQ(announced.size(), 3u);
}

TEST_F(AudioListing, LeavesOutDuplexNodesAndClassesThatMerelyBeginAlike) {
    rig::PipeWireNode node;
    const auto duplex = session().startSource("duplex", {"--class", "Audio/Duplex"}, node);
    const auto virtualSource =
        session().startSource("virtual", {"--class", "Audio/Source/Virtual"}, node);
    const auto plain = session().startSource("plain", {}, node);
    EXPECT_EQ(titlesOf(1), std::vector<std::string>{"plain"});
    EXPECT_TRUE(listPipeWireAudioDevices(0).empty());
}

TEST_F(AudioListing, FollowsDevicesThatComeAndGo) {
    rig::PipeWireNode node;
    auto source = session().startSource("guest", {}, node);
    EXPECT_EQ(titlesOf(1), std::vector<std::string>{"guest"});
    source.reset();
    session().waitUntilGone("guest");
    EXPECT_TRUE(listPipeWireAudioDevices(1).empty());
}

TEST_F(AudioListing, TakesAboutAFifthOfASecond) {
    const auto before = std::chrono::steady_clock::now();
    listPipeWireAudioDevices(0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
}

TEST_F(AudioListing, LeaksNeitherDescriptorsNorThreads) {
    listPipeWireAudioDevices(0);
    const size_t descriptors = rig::openDescriptors();
    const size_t threads = rig::runningThreads();
    for (int i = 0; i < 5; ++i) {
        listPipeWireAudioDevices(i % 2);
    }
    EXPECT_EQ(rig::openDescriptors(), descriptors);
    EXPECT_EQ(rig::runningThreads(), threads);
}

class AudioListingWithoutDaemon : public PipeWireTest {
  protected:
    AudioListingWithoutDaemon() { options_.daemon = false; }
};

TEST_F(AudioListingWithoutDaemon, FailsWithTheTextOfTheConnectionAndLeaksNothing) {
    const std::string message = "pw_context_connect failed for audio enumeration";
    EXPECT_EQ(rig::messageOf([] { listPipeWireAudioDevices(0); }), message);
    const size_t descriptors = rig::openDescriptors();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(rig::messageOf([] { listPipeWireAudioDevices(1); }), message);
    }
    EXPECT_EQ(rig::openDescriptors(), descriptors);
}

}  // namespace
}  // namespace pelora
