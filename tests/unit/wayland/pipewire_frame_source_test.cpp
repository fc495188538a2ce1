#include "wayland/pipewire_frame_source.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/socket.h>

namespace pelora {
namespace {

using testing::ThrowsMessage;

// A remote that never answers.
struct SilentRemote {
    SilentRemote() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        near.reset(fds[0]);
        far.reset(fds[1]);
    }
    UniqueFd near;
    UniqueFd far;
};

int lowestFreeFd() {
    const UniqueFd probe(open("/dev/null", O_RDONLY | O_CLOEXEC));
    return probe.get();
}

TEST(PipeWireFrameSource, RefusesAnInvalidDescriptor) {
    EXPECT_THAT(
        [] { PipeWireFrameSource source(-1, 5); },
        ThrowsMessage<std::runtime_error>("PipeWireFrameSource requires valid pipewire fd"));
    EXPECT_THAT([] { PipeWireFrameSource source(100000, 5); },
                ThrowsMessage<std::runtime_error>("fcntl(F_DUPFD_CLOEXEC) failed for pipewire fd"));
}

TEST(PipeWireFrameSource, LeavesNoDescriptorWhenItWasNeverPrepared) {
    const SilentRemote remote;
    const int before = lowestFreeFd();
    {
        PipeWireFrameSource source(remote.near.get(), 5);
        EXPECT_NE(lowestFreeFd(), before);
    }
    EXPECT_EQ(lowestFreeFd(), before);
    EXPECT_NE(fcntl(remote.near.get(), F_GETFD), -1);
}

TEST(PipeWireFrameSource, RefusesToAnswerBeforeItIsPrepared) {
    const SilentRemote remote;
    PipeWireFrameSource source(remote.near.get(), 5);
    EXPECT_THAT([&] { source.nativeResolution(); },
                ThrowsMessage<std::runtime_error>(
                    "PipeWireFrameSource.nativeResolution requires stream dimensions"));
    EXPECT_THAT([&] { source.encodeResolution(); },
                ThrowsMessage<std::runtime_error>(
                    "PipeWireFrameSource.encodeResolution requires prepareCapture"));
    std::vector<uint8_t> rgb;
    int width = 0;
    int height = 0;
    int stride = 0;
    EXPECT_THAT([&] { source.grabRgbFrame(rgb, width, height, stride); },
                ThrowsMessage<std::runtime_error>(
                    "PipeWireFrameSource.grabRgbFrame called before prepareCapture"));
    EXPECT_THAT([&] { source.prepareCapture(0); },
                ThrowsMessage<std::runtime_error>(
                    "PipeWireFrameSource.prepareCapture requires targetWidth > 0"));
    EXPECT_FALSE(source.pollCursorPosition().valid);
    source.releaseCapture();
    source.releaseCapture();
}

TEST(PipeWireFrameSource, GivesUpWaitingWhenItIsInterrupted) {
    const SilentRemote remote;
    PipeWireFrameSource source(remote.near.get(), 5);
    source.interruptWait();
    EXPECT_THAT(
        [&] { source.prepareCapture(640); },
        ThrowsMessage<std::runtime_error>("PipeWireFrameSource stopped waiting for portal stream"));
}

TEST(PipeWireFrameSource, TimesOutOnARemoteThatNeverAnswers) {
    const SilentRemote remote;
    const auto sharing = std::make_shared<SharingState>();
    const int before = lowestFreeFd();
    PipeWireFrameSource source(remote.near.get(), 5, sharing);
    EXPECT_THAT([&] { source.prepareCapture(640); },
                ThrowsMessage<std::runtime_error>(
                    "PipeWireFrameSource timed out waiting for portal stream"));
    EXPECT_EQ(lowestFreeFd(), before);
    // Its descriptor is used up; the user's own daemon is no substitute.
    EXPECT_THAT([&] { source.prepareCapture(640); },
                ThrowsMessage<std::runtime_error>("pw_context_connect_fd failed"));
}

}  // namespace
}  // namespace pelora
