#include "rig/temporary_folder.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace rig {
namespace {

// The portal's program lets go of its file system a moment after it was told to end.
TEST(TemporaryFolder, IsGoneAlsoWhereSomethingWasStillMountedInIt) {
    auto folder = std::make_unique<TemporaryFolder>();
    const std::string path = folder->path();
    const std::string place = folder->file("documents");
    std::filesystem::create_directory(place);
    if (mount("tmpfs", place.c_str(), "tmpfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "can't mount a tmpfs: " << std::strerror(errno);
    }
    std::thread program([&place] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // that moment
        umount2(place.c_str(), MNT_DETACH);
    });
    folder.reset();
    program.join();
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace rig
