// A recording whose process was killed, and what recovery makes of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "failing_calls.h"
#include "muxer/journal.h"
#include "muxer/recovery.h"
#include "recorded_scene.h"
#include "rig/child_process.h"
#include "rig/expect_message.h"
#include "rig/temporary_folder.h"

namespace pelora {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

std::string bytesOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class Mp4RecoveryTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!rig::haveMediaTools()) {
            GTEST_SKIP() << "ffmpeg or ffprobe isn't installed";
        }
        rig::resetFailingCalls();
    }

    // A whole recording, with the journal as it was just before the end.
    void recordWithJournal(bool sound, int pictures) {
        RecordedScene scene(path_, kWidth, kHeight, sound, 40);
        for (int i = 0; i < pictures; ++i) {
            scene.write();
        }
        // A second name keeps it: the recording removes its own.
        std::filesystem::create_hard_link(journalPathOf(path_), folder_.file("kept"));
        scene.muxer().close();
        ASSERT_FALSE(std::filesystem::exists(journalPathOf(path_)));
        std::filesystem::rename(folder_.file("kept"), journalPathOf(path_));
    }

    std::string failureOfRecovery(const std::string& path, const std::string& out = "") {
        return rig::messageOf([&] { recoverRecording(path, out); });
    }

    // What the encoder said of its bit rate goes into a box that no player needs; the journal
    // hasn't kept it.
    static std::string withoutBitRates(std::string file) {
        constexpr size_t kBitRateBytes = 12;
        for (size_t at = file.rfind("moov"); (at = file.find("btrt", at)) != std::string::npos;) {
            at += 4;
            file.replace(at, kBitRateBytes, kBitRateBytes, '\0');
        }
        return file;
    }

    // Where two files part, and what stands there; empty where they don't.
    static std::string difference(const std::string& first, const std::string& second) {
        const std::string one = withoutBitRates(first);
        const std::string other = withoutBitRates(second);
        const size_t least = std::min(one.size(), other.size());
        size_t at = 0;
        while (at < least && one[at] == other[at]) {
            ++at;
        }
        if (at == least && one.size() == other.size()) {
            return "";
        }
        const auto near = [at](const std::string& bytes) {
            return testing::PrintToString(bytes.substr(at - std::min<size_t>(at, 24), 48));
        };
        return "byte " + std::to_string(at) + " of " + std::to_string(one.size()) + " and " +
               std::to_string(other.size()) + ": " + near(one) + " and " + near(other);
    }

    int64_t dataEnd() {
        const std::string whole = bytesOf(path_);
        return static_cast<int64_t>(whole.rfind("moov")) - 4;
    }

    rig::TemporaryFolder folder_;
    const std::string path_ = folder_.file("out.mp4");
};

TEST_F(Mp4RecoveryTest, WritesTheFileThatTheMuxerWouldHaveWritten) {
    for (const bool sound : {false, true}) {
        SCOPED_TRACE(sound);
        recordWithJournal(sound, 100);
        const std::string whole = bytesOf(path_);
        const std::string journal = bytesOf(journalPathOf(path_));
        // Killed before the index: no size in the movie's data box, nothing behind it.
        std::string unfinished = whole.substr(0, static_cast<size_t>(dataEnd()));
        const size_t box = unfinished.find("mdat") - 4;
        unfinished.replace(box, 4, 4, '\0');
        writeBytes(path_, unfinished);
        const Recovered recovered = recoverRecording(path_);
        EXPECT_EQ(recovered.pictures, 100);
        EXPECT_NEAR(recovered.seconds, 100.0 / 30, 0.001);
        EXPECT_EQ(recovered.lostBytes, 0);
        EXPECT_EQ(difference(bytesOf(path_), whole), "");
        EXPECT_FALSE(std::filesystem::exists(journalPathOf(path_)));
        // Once more, into another file, from one that is complete already.
        writeBytes(journalPathOf(path_), journal);
        recoverRecording(path_, folder_.file("copy.mp4"));
        EXPECT_EQ(difference(bytesOf(folder_.file("copy.mp4")), whole), "");
        EXPECT_EQ(difference(bytesOf(path_), whole), "");
        EXPECT_TRUE(std::filesystem::exists(journalPathOf(path_)));
    }
}

TEST_F(Mp4RecoveryTest, CutsAtWhateverIsNotWhole) {
    recordWithJournal(true, 60);
    const std::string whole = bytesOf(path_);
    const std::string journal = bytesOf(journalPathOf(path_));
    const auto end = static_cast<size_t>(dataEnd());
    std::minstd_rand random(3);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::string file = whole.substr(0, end);
        std::string notes = journal;
        const size_t at = 2000 + random() % (end - 2000);
        switch (round % 3) {
            case 0:  // the file's end never reached the disk
                file.resize(at);
                break;
            case 1:  // nor did this block
                file.replace(at, std::min<size_t>(4096, end - at), std::min<size_t>(4096, end - at),
                             '\0');
                break;
            default:  // the journal's end didn't
                notes.resize(notes.size() / 2 + random() % 100);
        }
        writeBytes(path_, file);
        writeBytes(journalPathOf(path_), notes);
        const Recovered recovered = recoverRecording(path_);
        EXPECT_GT(recovered.pictures, 0);
        EXPECT_LT(recovered.pictures, 60);
        EXPECT_EQ(decodedPictures(path_, kWidth, kHeight, true), recovered.pictures);
    }
}

TEST_F(Mp4RecoveryTest, GivesUpTheLastPicturesForTheIndexOnAFullDisk) {
    recordWithJournal(true, 60);
    const std::string whole = bytesOf(path_);
    const std::string journal = bytesOf(journalPathOf(path_));
    writeBytes(path_, whole.substr(0, static_cast<size_t>(dataEnd())));
    // The header again, and then nothing.
    rig::failingCalls().bytesUntilFull = 100;
    const std::string failure = failureOfRecovery(path_);
    rig::failingCalls().bytesUntilFull = -1;
    EXPECT_EQ(failure.rfind("recover failed to write the index: No space left on device path=", 0),
              0U)
        << failure;
    // Which cost some of the end, but not the recording.
    const Recovered recovered = recoverRecording(path_);
    EXPECT_GT(recovered.pictures, 0);
    EXPECT_EQ(decodedPictures(path_, kWidth, kHeight, true), recovered.pictures);
}

TEST_F(Mp4RecoveryTest, SaysWhatItIsMissing) {
    EXPECT_EQ(failureOfRecovery(path_),
              "recover failed to open the recording: No such file or directory path=" + path_);
    EXPECT_EQ(failureOfRecovery(folder_.path()),
              "recover failed to open the recording: Is a directory path=" + folder_.path());
    const std::string journalPath = journalPathOf(path_);
    writeBytes(path_, "ftyp");
    EXPECT_EQ(failureOfRecovery(path_),
              "recover failed to open the journal: No such file or directory path=" + journalPath);
    for (const char* bytes : {"", "MRJOURN1", "somebody's letter of more than twelve bytes"}) {
        writeBytes(journalPath, bytes);
        EXPECT_EQ(failureOfRecovery(path_), "recover found no valid journal path=" + journalPath);
    }
    EXPECT_EQ(bytesOf(path_), "ftyp");
    std::filesystem::remove(journalPath);
    recordWithJournal(false, 5);
    writeBytes(path_, "another file altogether");
    EXPECT_EQ(failureOfRecovery(path_),
              "recover found nothing that the journal names path=" + path_);
    EXPECT_EQ(bytesOf(path_), "another file altogether");
    EXPECT_EQ(failureOfRecovery(path_, path_),
              "recover found nothing that the journal names path=" + path_);
}

TEST_F(Mp4RecoveryTest, LeavesARecordingAloneThatStillRuns) {
    RecordedScene scene(path_, kWidth, kHeight, true, 40);
    for (int i = 0; i < 60; ++i) {
        scene.write();
    }
    EXPECT_EQ(failureOfRecovery(path_), "recover called while the recording runs path=" + path_);
    Mp4Muxer second;
    EXPECT_EQ(rig::messageOf([&] { second.open(path_, 64, 48, 30, 0, 0); }), "avio_open failed");
    scene.muxer().close();
    EXPECT_EQ(decodedPictures(path_, kWidth, kHeight, true), 60);
}

TEST_F(Mp4RecoveryTest, RefusesToWriteOverWhatItReads) {
    recordWithJournal(true, 30);
    EXPECT_EQ(failureOfRecovery(path_, path_), "avio_open failed");
    EXPECT_EQ(failureOfRecovery(path_, journalPathOf(path_)), "avio_open failed");
    EXPECT_EQ(recoverRecording(path_).pictures, 30);
}

TEST_F(Mp4RecoveryTest, RecordsWithoutAJournalWhereNoneCanBe) {
    const std::string journalPath = journalPathOf(path_);
    const auto record = [&] {
        RecordedScene scene(path_, kWidth, kHeight, true, 0);
        for (int i = 0; i < 10; ++i) {
            scene.write();
        }
        scene.muxer().close();
        EXPECT_EQ(decodedPictures(path_, kWidth, kHeight, true), 10);
    };
    writeBytes(journalPath, "somebody's own file");
    record();
    EXPECT_EQ(bytesOf(journalPath), "somebody's own file");
    std::filesystem::remove(journalPath);
    writeBytes(folder_.file("elsewhere"), "");
    std::filesystem::create_symlink(folder_.file("elsewhere"), journalPath);
    record();
    EXPECT_EQ(bytesOf(folder_.file("elsewhere")), "");
    std::filesystem::remove(journalPath);
    std::filesystem::create_directory(journalPath);
    record();
    std::filesystem::remove(journalPath);
    // What an earlier recording left is its own to write over.
    recordWithJournal(true, 10);
    record();
    EXPECT_FALSE(std::filesystem::exists(journalPath));
}

// A process that records at life's pace until it is killed.
class KilledRecording {
  public:
    KilledRecording(const std::string& path, int width, int height, int noisyRows) {
        counter_ = static_cast<std::atomic<int>*>(mmap(nullptr, sizeof(std::atomic<int>),
                                                       PROT_READ | PROT_WRITE,
                                                       MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        pid_ = fork();
        if (pid_ == 0) {
            record(path, width, height, noisyRows);
        }
    }
    ~KilledRecording() {
        kill();
        munmap(counter_, sizeof(std::atomic<int>));
    }
    KilledRecording(const KilledRecording&) = delete;
    KilledRecording& operator=(const KilledRecording&) = delete;

    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    int pictures() const { return *counter_; }

  private:
    [[noreturn]] void record(const std::string& path, int width, int height, int noisyRows) {
        try {
            RecordedScene scene(path, width, height, true, noisyRows);
            const auto start = std::chrono::steady_clock::now();
            for (;;) {
                scene.write();
                counter_->store(scene.written());
                std::this_thread::sleep_until(start + scene.written() *
                                                          std::chrono::milliseconds(1000) /
                                                          RecordedScene::kFps);
            }
        } catch (...) {
            _exit(1);
        }
    }

    std::atomic<int>* counter_ = nullptr;
    pid_t pid_ = -1;
};

// MEDIARECORDER_KILLS: how many, for a long run.
TEST_F(Mp4RecoveryTest, LosesLessThanASecondWhenItIsKilled) {
    const char* asked = std::getenv("MEDIARECORDER_KILLS");
    const int kills = asked != nullptr ? std::atoi(asked) : 2;
    std::random_device seed;
    std::minstd_rand random(seed());
    int worst = 0;
    for (int i = 0; i < kills; ++i) {
        KilledRecording recording(path_, kWidth, kHeight, 30);
        const int target = 35 + static_cast<int>(random() % 60);
        // Three seconds of life; a busy or emulated machine takes its time.
        ASSERT_TRUE(rig::waitUntil([&] { return recording.pictures() >= target; },
                                   std::chrono::seconds(25)));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 33'000));
        recording.kill();
        const int pictures = recording.pictures();
        const Recovered recovered = recoverRecording(path_);
        EXPECT_EQ(decodedPictures(path_, kWidth, kHeight, true), recovered.pictures);
        EXPECT_GE(recovered.pictures, pictures - RecordedScene::kFps);
        worst = std::max(worst, pictures - static_cast<int>(recovered.pictures));
    }
    RecordProperty("mostPicturesLost", worst);
    std::printf("%d kills, at the most %d pictures of %d a second lost\n", kills, worst,
                RecordedScene::kFps);
}

}  // namespace
}  // namespace pelora
