// Where a file can be written and where not.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "muxer/mp4_muxer.h"
#include "rig/expect_message.h"
#include "rig/media_file.h"
#include "rig/moving_picture.h"
#include "rig/temporary_folder.h"

namespace pelora {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

void recordTo(const std::string& path, int frames = 3) {
    Mp4Muxer muxer;
    muxer.open(path, kWidth, kHeight, 30, 0, 0);
    for (int i = 0; i < frames; ++i) {
        muxer.writeVideoFrameRgb24(movingPicture(kWidth, kHeight, i).data(), 3 * kWidth);
    }
    muxer.close();
}

std::string failureOf(const std::string& path) {
    return rig::messageOf([&] { recordTo(path); });
}

// The working directory for the life of a scope.
class InFolder {
  public:
    explicit InFolder(const std::string& path) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~InFolder() { std::filesystem::current_path(previous_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    const std::filesystem::path previous_;
};

TEST(Mp4Paths, TakesAnyNameForAFile) {
    if (!rig::haveMediaTools()) {
        GTEST_SKIP() << "ffmpeg or ffprobe isn't installed";
    }
    const rig::TemporaryFolder folder;
    const InFolder inside(folder.path());
    std::filesystem::create_directories("http://127.0.0.1:9");
    for (const char* name :
         {"12:30:00.mp4", "with blanks .mp4", "größe 録画.mp4", "-leading.mp4", "file:x.mp4",
          "file:file:y.mp4", "pipe:1", "http://127.0.0.1:9/y.mp4", "data:video,z.mp4",
          "concat:a|b.mp4", "crypto:c", "%d%%03d.mp4", "line\nbreak.mp4", "back\\slash?*#&'\".mp4",
          "no extension", ".hidden", "file,opt:d.mp4", "subfile,,start,0,end,1,,:e.mp4"}) {
        SCOPED_TRACE(name);
        recordTo(name);
        EXPECT_TRUE(std::filesystem::is_regular_file(name));
        EXPECT_EQ(rig::probe(name, "v:0", "stream=nb_frames").at(0), "3");
    }
}

TEST(Mp4Paths, ReplacesAFileThatIsThere) {
    if (!rig::haveMediaTools()) {
        GTEST_SKIP() << "ffmpeg or ffprobe isn't installed";
    }
    const rig::TemporaryFolder folder;
    recordTo(folder.file("out.mp4"), 200);
    recordTo(folder.file("out.mp4"), 2);
    EXPECT_EQ(rig::probe(folder.file("out.mp4"), "v:0", "stream=nb_frames").at(0), "2");
}

TEST(Mp4Paths, FailsInAFolderThatIsMissing) {
    const rig::TemporaryFolder folder;
    EXPECT_EQ(failureOf(folder.file("missing/out.mp4")), "avio_open failed");
    EXPECT_EQ(failureOf("http://127.0.0.1:9/never.mp4"), "avio_open failed");
}

TEST(Mp4Paths, FailsInAFolderThatMayNotBeWritten) {
    const rig::TemporaryFolder folder;
    std::filesystem::permissions(folder.path(), std::filesystem::perms{0555});
    constexpr uid_t kNobody = 65534;
    const bool isRoot = geteuid() == 0;
    if (isRoot && seteuid(kNobody) != 0) {
        GTEST_SKIP() << "root may write everywhere, and can't become another user here";
    }
    const std::string failure = failureOf(folder.file("out.mp4"));
    if (isRoot) {
        ASSERT_EQ(seteuid(0), 0);
    }
    std::filesystem::permissions(folder.path(), std::filesystem::perms{0755});
    EXPECT_EQ(failure, "avio_open failed");
}

// A file system of 128 KiB.
class TinyDisk {
  public:
    TinyDisk() {
        mounted_ = mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, "size=128k") == 0;
        error_ = mounted_ ? "" : std::strerror(errno);
    }
    ~TinyDisk() {
        if (mounted_) {
            umount2(folder_.path().c_str(), MNT_DETACH);
        }
    }
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    std::string file(const std::string& name) const { return folder_.file(name); }

  private:
    rig::TemporaryFolder folder_;
    bool mounted_ = false;
    std::string error_;
};

int openDescriptors() {
    const std::filesystem::directory_iterator folder("/proc/self/fd");
    return static_cast<int>(std::distance(begin(folder), end(folder)));
}

TEST(Mp4Paths, MeetsAFullDiskWithOneFailureAndRecordsElsewhereAfterwards) {
    const TinyDisk disk;
    if (!disk.mounted()) {
        GTEST_SKIP() << "can't mount a small tmpfs: " << disk.error();
    }
    const int before = openDescriptors();
    std::minstd_rand random(7);
    Mp4Muxer muxer;
    muxer.open(disk.file("out.mp4"), 320, 240, 30, 0, 0);
    std::vector<uint8_t> noise(size_t{3} * 320 * 240);
    std::string writing;
    for (int i = 0; i < 300 && writing.empty(); ++i) {
        for (uint8_t& value : noise) {
            value = static_cast<uint8_t>(random() >> 8);
        }
        try {
            muxer.writeVideoFrameRgb24(noise.data(), 3 * 320);
        } catch (const std::runtime_error& error) {
            writing = error.what();
        }
    }
    EXPECT_EQ(writing, "av_interleaved_write_frame failed for video");
    EXPECT_TRUE(muxer.isOpen());
    std::string closing;
    try {
        muxer.close();
    } catch (const std::runtime_error& error) {
        closing = error.what();
    }
    EXPECT_TRUE(closing == "av_interleaved_write_frame failed during video flush" ||
                closing == "av_write_trailer failed")
        << closing;
    EXPECT_FALSE(muxer.isOpen());
    EXPECT_EQ(openDescriptors(), before);

    const rig::TemporaryFolder elsewhere;
    recordTo(elsewhere.file("out.mp4"));
    EXPECT_GT(std::filesystem::file_size(elsewhere.file("out.mp4")), 500U);
}

}  // namespace
}  // namespace pelora
