// The audio permissions, against a graph with sinks only, sources only, both, neither.
#include "session/permissions.h"

#include "pipewire_test.h"

namespace pelora {
namespace {

class AudioPermissions : public PipeWireTest {};

TEST_F(AudioPermissions, AreDeniedInAnEmptyGraph) {
    EXPECT_FALSE(probeLinuxMicrophoneAccess());
    EXPECT_FALSE(probeLinuxSystemAudioAccess());
}

TEST_F(AudioPermissions, WithSinksOnlyGiveSystemAudio) {
    session().addNullSink("speakers", "FL FR");
    EXPECT_FALSE(probeLinuxMicrophoneAccess());
    EXPECT_TRUE(probeLinuxSystemAudioAccess());
}

TEST_F(AudioPermissions, WithSourcesOnlyGiveTheMicrophone) {
    rig::PipeWireNode node;
    const auto source = session().startSource("microphone", {}, node);
    EXPECT_TRUE(probeLinuxMicrophoneAccess());
    EXPECT_FALSE(probeLinuxSystemAudioAccess());
}

TEST_F(AudioPermissions, WithBothGiveBoth) {
    session().addNullSink("speakers", "FL FR");
    rig::PipeWireNode node;
    const auto source = session().startSource("microphone", {}, node);
    EXPECT_TRUE(probeLinuxMicrophoneAccess());
    EXPECT_TRUE(probeLinuxSystemAudioAccess());
}

TEST_F(AudioPermissions, AreDeniedWhenTheDaemonHasGone) {
    session().addNullSink("speakers", "FL FR");
    session().daemon().kill();
    EXPECT_FALSE(probeLinuxMicrophoneAccess());
    EXPECT_FALSE(probeLinuxSystemAudioAccess());
}

}  // namespace
}  // namespace pelora
