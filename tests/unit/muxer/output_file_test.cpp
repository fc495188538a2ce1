#include "muxer/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/unique_fd.h"
#include "rig/expect_message.h"
#include "rig/open_descriptors.h"
#include "rig/temporary_folder.h"

namespace pelora {
namespace {

class OutputFileTest : public testing::Test {
  protected:
    static std::string refusalOf(const std::string& path) {
        const auto start = std::chrono::steady_clock::now();
        const size_t before = rig::openDescriptors();
        const std::string refusal = rig::messageOf([&] { const OutputFile file(path); });
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(rig::openDescriptors(), before);
        return refusal;
    }

    rig::TemporaryFolder folder_;
    const std::string path_ = folder_.file("out.mp4");
};

TEST_F(OutputFileTest, RefusesAFifoAtOnceWhetherOrNotSomebodyReadsIt) {
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    EXPECT_EQ(refusalOf(path_), "avio_open failed");
    const UniqueFd reader(open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    EXPECT_EQ(refusalOf(path_), "avio_open failed");
    // The reader has noticed nothing: no writer has come and gone.
    char byte = 0;
    EXPECT_EQ(read(reader.get(), &byte, 1), 0);
    const UniqueFd writer(open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_EQ(read(reader.get(), &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(OutputFileTest, RefusesASocketAndAFolder) {
    const UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(refusalOf(path_), "avio_open failed");
    EXPECT_EQ(refusalOf(folder_.path()), "avio_open failed");
    EXPECT_EQ(refusalOf(folder_.path() + "/"), "avio_open failed");
    EXPECT_EQ(refusalOf(folder_.file("missing/out.mp4")), "avio_open failed");
}

TEST_F(OutputFileTest, LeavesAFileWholeThatAnotherHolds) {
    std::ofstream(path_) << "a recording that runs";
    const UniqueFd holder(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
    EXPECT_EQ(refusalOf(path_), "avio_open failed");
    EXPECT_EQ(std::filesystem::file_size(path_), 21U);
}

TEST_F(OutputFileTest, TakesADeviceAndEmptiesAFile) {
    std::ofstream(path_) << "an old recording";
    OutputFile file(path_);
    EXPECT_TRUE(file.isRegular());
    EXPECT_EQ(std::filesystem::file_size(path_), 0U);
    file.close();
    OutputFile device("/dev/null");
    EXPECT_FALSE(device.isRegular());
    EXPECT_TRUE(device.keepRoom(int64_t{1} << 60));
    device.close();
}

TEST_F(OutputFileTest, KeepsRoomWithoutChangingTheSizeAndGivesItBack) {
    OutputFile file(path_);
    ASSERT_TRUE(file.keepRoom(3'000'000));
    struct stat status {};
    ASSERT_EQ(stat(path_.c_str(), &status), 0);
    if (status.st_blocks == 0) {
        GTEST_SKIP() << "this file system keeps no room";
    }
    EXPECT_EQ(status.st_size, 0);
    EXPECT_GE(status.st_blocks * 512, 3'000'000);
    file.giveBackRoom();
    ASSERT_EQ(stat(path_.c_str(), &status), 0);
    EXPECT_EQ(status.st_blocks, 0);
}

TEST_F(OutputFileTest, KnowsTheLargestFileOfTheFileSystem) {
    OutputFile file(path_);
    EXPECT_FALSE(file.keepRoom(INT64_MAX - 4'000'000));
    EXPECT_TRUE(errno == EFBIG || errno == ENOSPC) << errno;
    EXPECT_TRUE(file.keepRoom(1000));
}

}  // namespace
}  // namespace pelora
