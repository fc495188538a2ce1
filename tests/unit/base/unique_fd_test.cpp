#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pelora {
namespace {

bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

int openNull() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(UniqueFd, ClosesWhatItHolds) {
    const int raw = openNull();
    { const UniqueFd fd(raw); }
    EXPECT_FALSE(isOpen(raw));
}

TEST(UniqueFd, HoldsNothingAtFirst) {
    const UniqueFd fd;
    EXPECT_FALSE(fd);
    EXPECT_EQ(fd.get(), -1);
}

TEST(UniqueFd, TakesZeroForADescriptor) {
    UniqueFd fd(0);
    EXPECT_TRUE(static_cast<bool>(fd));
    EXPECT_EQ(fd.release(), 0);
}

TEST(UniqueFd, GivesItsDescriptorAwayWhenMoved) {
    UniqueFd first(openNull());
    const int raw = first.get();
    UniqueFd second(std::move(first));
    EXPECT_EQ(second.get(), raw);
    UniqueFd third(openNull());
    const int replaced = third.get();
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    EXPECT_FALSE(isOpen(replaced));
    EXPECT_TRUE(isOpen(raw));
}

TEST(UniqueFd, ReleaseLeavesTheDescriptorOpen) {
    UniqueFd fd(openNull());
    const int raw = fd.release();
    EXPECT_TRUE(isOpen(raw));
    close(raw);
}

TEST(Descriptors, AreLeftUpToTheProcesssLimit) {
    EXPECT_TRUE(descriptorsAreLeft(0));
    EXPECT_TRUE(descriptorsAreLeft(16));
    rlimit usual{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &usual), 0);
    const UniqueFd last(openNull());
    // No number beyond this one's; what is free below it is counted.
    const rlimit low{static_cast<rlim_t>(last.get()) + 1, usual.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const bool oneIsLeft = descriptorsAreLeft(1);
    std::vector<UniqueFd> others;
    while (descriptorsAreLeft(1)) {
        others.emplace_back(openNull());
    }
    const bool noneIsLeft = !descriptorsAreLeft(1);
    const bool zeroAre = descriptorsAreLeft(0);
    setrlimit(RLIMIT_NOFILE, &usual);
    EXPECT_FALSE(oneIsLeft && others.empty());
    EXPECT_TRUE(noneIsLeft);
    EXPECT_TRUE(zeroAre);
    EXPECT_TRUE(descriptorsAreLeft(16));
}

}  // namespace
}  // namespace pelora
