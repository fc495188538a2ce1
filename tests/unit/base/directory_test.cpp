#include "base/directory.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "rig/temporary_folder.h"

namespace pelora {
namespace {

TEST(DirectoryEntries, NamesEverythingThatIsNotHidden) {
    const rig::TemporaryFolder folder;
    for (const char* name : {"event0", "mice", ".hidden"}) {
        std::ofstream(folder.file(name)) << name;
    }
    const auto names = directoryEntries(folder.path());
    ASSERT_TRUE(names.has_value());
    EXPECT_THAT(*names, testing::UnorderedElementsAre("event0", "mice"));
}

TEST(DirectoryEntries, IsNothingForAMissingFolderAndForAFile) {
    const rig::TemporaryFolder folder;
    std::ofstream(folder.file("file")) << "x";
    EXPECT_FALSE(directoryEntries(folder.file("missing")).has_value());
    EXPECT_FALSE(directoryEntries(folder.file("file")).has_value());
}

TEST(DirectoryEntries, ClosesWhatItOpens) {
    const rig::TemporaryFolder folder;
    const int before = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(before);
    for (int round = 0; round < 100; ++round) {
        directoryEntries(folder.path());
    }
    const int after = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(after);
    EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace pelora
