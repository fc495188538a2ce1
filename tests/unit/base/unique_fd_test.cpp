#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>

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

}  // namespace
}  // namespace pelora
