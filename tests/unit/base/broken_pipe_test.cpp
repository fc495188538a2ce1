#include "base/broken_pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/unique_fd.h"

namespace pelora {
namespace {

bool isIn(const sigset_t& set) {
    return sigismember(&set, SIGPIPE) == 1;
}

bool isBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return isIn(mask);
}

bool isPending() {
    sigset_t pending;
    sigpending(&pending);
    return isIn(pending);
}

// The error of a write to a peer that has gone. This process doesn't ignore the signal.
int writeToNobody() {
    std::array<int, 2> ends{};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data()), 0);
    const UniqueFd ours(ends[0]);
    UniqueFd(ends[1]).reset();
    errno = 0;
    EXPECT_LT(write(ours.get(), "x", 1), 0);
    return errno;
}

TEST(BrokenPipesIgnored, FailAWriteWithoutASignal) {
    {
        const BrokenPipesIgnored ignored;
        EXPECT_EQ(writeToNobody(), EPIPE);
    }
    EXPECT_FALSE(isBlocked());
    EXPECT_FALSE(isPending());
}

TEST(BrokenPipesIgnored, MayBeNested) {
    const BrokenPipesIgnored outer;
    {
        const BrokenPipesIgnored inner;
        EXPECT_EQ(writeToNobody(), EPIPE);
    }
    EXPECT_TRUE(isBlocked());
    EXPECT_EQ(writeToNobody(), EPIPE);
}

TEST(BrokenPipesIgnored, LeaveWhatAHostHoldsBackToTheHost) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    raise(SIGPIPE);
    { const BrokenPipesIgnored ignored; }
    EXPECT_TRUE(isBlocked());
    EXPECT_TRUE(isPending());
    int taken = 0;
    sigwait(&set, &taken);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace
}  // namespace pelora
