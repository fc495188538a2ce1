// Disks that are full, slow or broken: what was recorded until then plays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/unique_fd.h"
#include "failing_calls.h"
#include "muxer/disk_sync.h"
#include "muxer/journal.h"
#include "muxer/recovery.h"
#include "recorded_scene.h"
#include "rig/child_process.h"
#include "rig/expect_message.h"
#include "rig/open_descriptors.h"
#include "rig/temporary_folder.h"

namespace pelora {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A file system of 2 MiB.
class SmallDisk {
  public:
    SmallDisk() { mounted_ = mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, "size=2m") == 0; }
    ~SmallDisk() {
        if (mounted_) {
            umount2(folder_.path().c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    std::string file(const std::string& name) const { return folder_.file(name); }

  private:
    rig::TemporaryFolder folder_;
    bool mounted_ = false;
};

class Mp4FullDiskTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!rig::haveMediaTools()) {
            GTEST_SKIP() << "ffmpeg or ffprobe isn't installed";
        }
        rig::resetFailingCalls();
    }
    void TearDown() override { rig::resetFailingCalls(); }

    // Records until it fails; the failure. How many pictures there were is in `pictures_`.
    std::string recordUntilFull(RecordedScene& scene, int mostPictures = 3000) {
        const std::string failure = rig::messageOf([&] {
            while (scene.written() < mostPictures) {
                scene.write();
            }
        });
        pictures_ = scene.written() + 1;
        return failure;
    }

    void expectThatItPlays(const std::string& path, bool sound) {
        const int decoded = decodedPictures(path, kWidth, kHeight, sound);
        EXPECT_GE(decoded, pictures_ - RecordedScene::kFps);
        EXPECT_LE(decoded, pictures_);
        EXPECT_FALSE(std::filesystem::exists(journalPathOf(path)));
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        // Nothing is kept behind the end any more.
        EXPECT_LE(status.st_blocks * 512, status.st_size + 8192);
    }

    int pictures_ = 0;
};

TEST_F(Mp4FullDiskTest, KeepsWhatWasRecordedOnASmallDisk) {
    for (const bool sound : {false, true}) {
        SCOPED_TRACE(sound);
        const SmallDisk disk;
        if (!disk.mounted()) {
            GTEST_SKIP() << "can't mount a small tmpfs: " << std::strerror(errno);
        }
        const size_t before = rig::openDescriptors();
        RecordedScene scene(disk.file("out.mp4"), kWidth, kHeight, sound, 120);
        const std::string failure = recordUntilFull(scene);
        EXPECT_TRUE(failure == "av_interleaved_write_frame failed for video" ||
                    (sound && failure == "av_interleaved_write_frame failed for audio"))
            << failure;
        EXPECT_GT(pictures_, 2 * RecordedScene::kFps);
        EXPECT_EQ(rig::messageOf([&] { scene.muxer().close(); }),
                  sound ? "av_interleaved_write_frame failed during audio flush"
                        : "av_interleaved_write_frame failed during video flush");
        EXPECT_EQ(rig::openDescriptors(), before);
        expectThatItPlays(disk.file("out.mp4"), sound);
    }
}

// Where the file system can't keep room, free space is looked at; where that can't be had either,
// the write fails half-way, and the journal tells where the last whole packet ends.
TEST_F(Mp4FullDiskTest, KeepsItWhereRoomCannotBeKept) {
    for (const int statvfsError : {0, ENOSYS}) {
        SCOPED_TRACE(statvfsError);
        const SmallDisk disk;
        if (!disk.mounted()) {
            GTEST_SKIP() << "can't mount a small tmpfs: " << std::strerror(errno);
        }
        rig::failingCalls().reserveError = EOPNOTSUPP;
        rig::failingCalls().statvfsError = statvfsError;
        RecordedScene scene(disk.file("out.mp4"), kWidth, kHeight, true, 120);
        recordUntilFull(scene);
        EXPECT_NE(rig::messageOf([&] { scene.muxer().close(); }), "");
        expectThatItPlays(disk.file("out.mp4"), true);
    }
}

TEST_F(Mp4FullDiskTest, CutsAPacketThatWasWrittenInPart) {
    const rig::TemporaryFolder folder;
    for (const int64_t bytes : {1, 5000, 70'000}) {
        SCOPED_TRACE(bytes);
        RecordedScene scene(folder.file("out.mp4"), kWidth, kHeight, true, 200);
        for (int i = 0; i < 60; ++i) {
            scene.write();
        }
        rig::failingCalls().bytesUntilFull = bytes;
        recordUntilFull(scene);
        // Somebody made room meanwhile.
        rig::failingCalls().bytesUntilFull = -1;
        EXPECT_NE(rig::messageOf([&] { scene.muxer().close(); }), "");
        expectThatItPlays(folder.file("out.mp4"), true);
    }
}

TEST_F(Mp4FullDiskTest, KeepsWhatWasRecordedWithinAQuota) {
    const rig::TemporaryFolder folder;
    RecordedScene scene(folder.file("out.mp4"), kWidth, kHeight, true, 120);
    for (int i = 0; i < 70; ++i) {
        scene.write();
    }
    rig::failingCalls().reserveError = EDQUOT;
    recordUntilFull(scene);
    EXPECT_NE(rig::messageOf([&] { scene.muxer().close(); }), "");
    expectThatItPlays(folder.file("out.mp4"), true);
}

// The soft limit of this process for the life of a scope.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before_);
        const rlimit limit{bytes, before_.rlim_max};
        set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &before_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool set() const { return set_; }

  private:
    rlimit before_{};
    bool set_ = false;
};

// SIGXFSZ isn't handled here: it would end the test.
TEST_F(Mp4FullDiskTest, StaysWithinTheLargestFileThatTheProcessMayWrite) {
    const rig::TemporaryFolder folder;
    {
        const FileSizeLimit limit(1'500'000);
        ASSERT_TRUE(limit.set());
        RecordedScene scene(folder.file("out.mp4"), kWidth, kHeight, true, 120);
        recordUntilFull(scene);
        EXPECT_NE(rig::messageOf([&] { scene.muxer().close(); }), "");
    }
    EXPECT_LE(std::filesystem::file_size(folder.file("out.mp4")), 1'500'000U);
    EXPECT_GT(std::filesystem::file_size(folder.file("out.mp4")), 1'300'000U);
    expectThatItPlays(folder.file("out.mp4"), true);
}

TEST_F(Mp4FullDiskTest, GivesBackTheRoomOfAFileThatIsComplete) {
    const rig::TemporaryFolder folder;
    const std::string path = folder.file("out.mp4");
    RecordedScene scene(path, kWidth, kHeight, true, 120);
    for (int i = 0; i < 60; ++i) {
        scene.write();
    }
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    RecordProperty("bytesKept", static_cast<int>(status.st_blocks * 512 - status.st_size));
    scene.muxer().close();
    pictures_ = 60;
    expectThatItPlays(path, true);
}

TEST_F(Mp4FullDiskTest, ReportsAFailureThatOnlyCloseTells) {
    const rig::TemporaryFolder folder;
    RecordedScene scene(folder.file("out.mp4"), kWidth, kHeight, true, 0);
    for (int i = 0; i < 10; ++i) {
        scene.write();
    }
    rig::failingCalls().closeError = EDQUOT;
    EXPECT_EQ(rig::messageOf([&] { scene.muxer().close(); }),
              std::string("close failed for output file: ") + std::strerror(EDQUOT));
    EXPECT_FALSE(scene.muxer().isOpen());
}

TEST_F(Mp4FullDiskTest, ReportsDataThatNeverReachedTheDisk) {
    const rig::TemporaryFolder folder;
    const std::string path = folder.file("out.mp4");
    RecordedScene scene(path, kWidth, kHeight, true, 0);
    scene.write();
    rig::failingCalls().syncError = EIO;
    EXPECT_TRUE(rig::waitUntil([] { return rig::failingCalls().syncs > 0; }));
    const std::string failure = recordUntilFull(scene, 200);
    EXPECT_EQ(failure.rfind("av_interleaved_write_frame failed for ", 0), 0U) << failure;
    EXPECT_NE(rig::messageOf([&] { scene.muxer().close(); }), "");
    EXPECT_TRUE(std::filesystem::exists(journalPathOf(path)));  // who knows
}

// The kernel tells a descriptor once of data that it lost, and after that syncs it without a word.
TEST_F(Mp4FullDiskTest, KeepsTheJournalWhereDataWereLostThoughALaterSyncSucceeds) {
    const rig::TemporaryFolder folder;
    const std::string path = folder.file("out.mp4");
    RecordedScene scene(path, kWidth, kHeight, true, 0);
    for (int i = 0; i < 60; ++i) {
        scene.write();
    }
    rig::failingCalls().syncError = EIO;
    rig::failingCalls().syncs = 0;
    ASSERT_TRUE(rig::waitUntil([] { return rig::failingCalls().syncs > 0; }));
    const std::string failure = recordUntilFull(scene, 200);
    EXPECT_EQ(failure.rfind("av_interleaved_write_frame failed for ", 0), 0U) << failure;
    rig::failingCalls().syncError = 0;
    EXPECT_NE(rig::messageOf([&] { scene.muxer().close(); }), "");
    EXPECT_TRUE(std::filesystem::exists(journalPathOf(path)));
    EXPECT_GT(recoverRecording(path).pictures, 0);
    decodedPictures(path, kWidth, kHeight, true);
}

// What a thread of this process does, by the kernel's letter: S while it waits.
char stateOf(pid_t thread) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text;
    std::getline(file, text);
    const size_t name = text.rfind(") ");
    return name == std::string::npos ? '?' : text.at(name + 2);
}

TEST_F(Mp4FullDiskTest, WaitsAtItsEndForOneSyncOfASlowDisk) {
    const rig::TemporaryFolder folder;
    const std::string path = folder.file("a.mp4");
    const UniqueFd file(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    const UniqueFd journal(
        open(folder.file("a.mp4.journal").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    rig::failingCalls().syncWaits = true;
    DiskSync sync(file.get(), journal.get(), path);
    EXPECT_TRUE(rig::waitUntil([] { return rig::failingCalls().syncs > 0; }));
    std::atomic<pid_t> ending{0};
    auto ended = std::async(std::launch::async, [&] {
        ending = static_cast<pid_t>(syscall(SYS_gettid));
        return sync.end();
    });
    // From there on it does nothing but to wait for the thread that syncs.
    EXPECT_TRUE(rig::waitUntil([&] { return ending != 0 && stateOf(ending) == 'S'; }));
    rig::failingCalls().syncWaits = false;
    EXPECT_EQ(ended.get(), 0);
    EXPECT_EQ(rig::failingCalls().syncs, 1) << "the journal, which goes now";
    EXPECT_EQ(rig::failingCalls().syncsBeforeFolder, -1) << "the folder";
}

TEST_F(Mp4FullDiskTest, RecordsOnWhileTheDiskTakesItsTime) {
    const rig::TemporaryFolder folder;
    RecordedScene scene(folder.file("out.mp4"), kWidth, kHeight, true, 0);
    scene.write();
    rig::failingCalls().syncWaits = true;
    ASSERT_TRUE(rig::waitUntil([] { return rig::failingCalls().syncs > 0; }));
    // None of these would return before the disk does.
    for (int i = 0; i < 60; ++i) {
        scene.write();
    }
    EXPECT_EQ(rig::failingCalls().syncs, 1);
    rig::failingCalls().syncWaits = false;
    // The file, the journal, and once both are there their names.
    EXPECT_TRUE(rig::waitUntil([] { return rig::failingCalls().syncsBeforeFolder == 2; }));
    pictures_ = scene.written();
    scene.muxer().close();
    expectThatItPlays(folder.file("out.mp4"), true);
}

}  // namespace
}  // namespace pelora
