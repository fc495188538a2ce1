#include "writer_wire/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "rig/expect_message.h"

namespace pelora {
namespace {

constexpr size_t kBytes = 3 * 4096;

TEST(SharedMemory, IsSeenByBothSidesAndCanNotBeResized) {
    UniqueFd fd;
    const SharedMemory mine = SharedMemory::create(kBytes, fd);
    const SharedMemory others = SharedMemory::map(fd, kBytes);
    ASSERT_TRUE(mine);
    ASSERT_TRUE(others);
    mine.at(kBytes - 1)[0] = 42;
    EXPECT_EQ(others.at(kBytes - 1)[0], 42);
    EXPECT_NE(ftruncate(fd.get(), 4096), 0);
    EXPECT_NE(ftruncate(fd.get(), 2 * kBytes), 0);
}

TEST(SharedMemory, OfAnotherSizeOrThatCouldShrinkIsNotMapped) {
    UniqueFd fd;
    const SharedMemory mine = SharedMemory::create(kBytes, fd);
    EXPECT_FALSE(SharedMemory::map(fd, kBytes + 1));
    EXPECT_FALSE(SharedMemory::map(UniqueFd(), kBytes));
    const UniqueFd file(open("/dev/zero", O_RDWR | O_CLOEXEC));
    EXPECT_FALSE(SharedMemory::map(file, 1));
    const UniqueFd unsealed(memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_EQ(ftruncate(unsealed.get(), kBytes), 0);
    EXPECT_FALSE(SharedMemory::map(unsealed, kBytes));
}

TEST(SharedMemory, BeyondTheFileSizeLimitIsRefusedWithoutASignal) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const rlimit small{4096, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    UniqueFd fd;
    const std::string message = rig::messageOf([&] { SharedMemory::create(kBytes, fd); });
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_EQ(message, "recording writer's memory could not be had: File too large");
}

}  // namespace
}  // namespace pelora
