// Who closes the descriptor of a remote when connecting fails. The library's own function is
// replaced in this program, because its failures depend on its version.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <unistd.h>
#include <cerrno>

#include "pipewire/connection.h"
#include "rig/expect_message.h"
#include "rig/open_descriptors.h"

namespace {

enum class Failure { kLeavesItOpen, kClosesIt, kClosesItAndTheNumberIsTakenByAnother };
Failure failure = Failure::kLeavesItOpen;
int otherDescriptor = -1;

}  // namespace

// The name is the linker's.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" pw_core* __wrap_pw_context_connect_fd(pw_context* /*context*/,
                                                 int fd,
                                                 pw_properties* /*properties*/,
                                                 size_t /*userDataSize*/) {
    if (failure != Failure::kLeavesItOpen) {
        close(fd);
    }
    if (failure == Failure::kClosesItAndTheNumberIsTakenByAnother) {
        otherDescriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    errno = EPROTO;
    return nullptr;
}

namespace pelora {
namespace {

std::string connectFailure(int fd) {
    return rig::messageOf([fd] {
        PipeWireConnection connection(
            {"no main loop", "no context", "no connection", "no registry"},
            [](uint32_t, const char*, const spa_dict*) {}, UniqueFd(fd));
    });
}

int newDescriptor() {
    return open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
}

TEST(PipeWireRemoteDescriptor, IsClosedWhenTheLibraryFailsWithoutClosingIt) {
    failure = Failure::kLeavesItOpen;
    connectFailure(newDescriptor());
    const size_t before = rig::openDescriptors();
    const int fd = newDescriptor();
    EXPECT_EQ(connectFailure(fd), "no connection");
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(rig::openDescriptors(), before);
}

TEST(PipeWireRemoteDescriptor, IsNotClosedAgainWhenTheLibraryHasClosedIt) {
    failure = Failure::kClosesIt;
    connectFailure(newDescriptor());
    const size_t before = rig::openDescriptors();
    EXPECT_EQ(connectFailure(newDescriptor()), "no connection");
    EXPECT_EQ(rig::openDescriptors(), before);
}

TEST(PipeWireRemoteDescriptor, LeavesANumberAloneThatNowNamesSomethingElse) {
    failure = Failure::kClosesItAndTheNumberIsTakenByAnother;
    const int fd = newDescriptor();
    EXPECT_EQ(connectFailure(fd), "no connection");
    EXPECT_EQ(otherDescriptor, fd);
    EXPECT_NE(fcntl(otherDescriptor, F_GETFD), -1);
    close(otherDescriptor);
}

TEST(PipeWireRemoteDescriptor, ThatIsNotOpenIsRefusedBeforeTheLibrarySeesIt) {
    failure = Failure::kLeavesItOpen;
    EXPECT_EQ(connectFailure(1000000), "no connection");
}

}  // namespace
}  // namespace pelora
