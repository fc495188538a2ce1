// Hosts that are killed at a moment of chance, alone and together with their writers: their files
// play, and at most a second is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "rig/child_process.h"
#include "rig/media_file.h"
#include "rig/temporary_folder.h"
#include "writer_client/recording_writer.h"

namespace pelora {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kRate = 48000;

// What a host and its test share.
struct Progress {
    std::atomic<int> pictures;
    std::atomic<pid_t> writer;
};

// A host: records 1920x1080 at life's pace, with sound, until it is killed.
class Host {
  public:
    explicit Host(const std::string& path)
        : progress_(static_cast<Progress*>(mmap(nullptr,
                                                sizeof(Progress),
                                                PROT_READ | PROT_WRITE,
                                                MAP_SHARED | MAP_ANONYMOUS,
                                                -1,
                                                0))) {
        pid_ = fork();
        if (pid_ == 0) {
            record(path);
        }
    }
    ~Host() {
        kill();
        munmap(progress_, sizeof(Progress));
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    int pictures() const { return progress_->pictures; }
    pid_t writer() const { return progress_->writer; }
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    [[noreturn]] void record(const std::string& path) {
        try {
            RecordingWriter writer;
            writer.open(path, kWidth, kHeight, kFps, kRate, 2);
            progress_->writer = writer.processId();
            std::vector<uint8_t> picture(size_t{3} * kWidth * kHeight, 90);
            std::vector<int16_t> sound(size_t{2} * kRate / kFps);
            const auto start = std::chrono::steady_clock::now();
            for (int number = 0;; ++number) {
                // A bar that moves over the screen.
                for (size_t i = 0; i < size_t{3} * kWidth * 40; ++i) {
                    picture[(static_cast<size_t>(number % 25) * 3 * kWidth * 40) + i] =
                        static_cast<uint8_t>(i * 7 + static_cast<size_t>(number));
                }
                writer.writeVideoFrameRgb24(picture.data(), 3 * kWidth);
                for (size_t i = 0; i < sound.size(); ++i) {
                    sound[i] = static_cast<int16_t>(8000 * std::sin(0.03 * static_cast<double>(i)));
                }
                writer.writeAudioFrameInterleavedS16(sound.data(), kRate / kFps, 2, kRate);
                progress_->pictures = number + 1;
                std::this_thread::sleep_until(
                    start + (number + 1) * std::chrono::microseconds(1'000'000) / kFps);
            }
        } catch (...) {
            _exit(1);
        }
    }

    Progress* progress_;
    pid_t pid_ = -1;
};

class KilledRecordingTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!rig::haveMediaTools()) {
            GTEST_SKIP() << "ffmpeg or ffprobe isn't installed";
        }
        // Writers whose host is gone become this process's children.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }

    // MEDIARECORDER_KILLS: how many, for a long run.
    static int kills() {
        const char* asked = std::getenv("MEDIARECORDER_KILLS");
        return asked != nullptr ? std::atoi(asked) : 2;
    }

    void waitForAMomentOfChance(const Host& host) {
        const int pictures = 2 + static_cast<int>(random_() % 90);
        ASSERT_TRUE(
            rig::waitUntil([&] { return host.pictures() >= pictures; }, std::chrono::seconds(60)));
        std::this_thread::sleep_for(std::chrono::microseconds(random_() % 33'000));
    }

    // Decoded without an error, sound and all; how many pictures are missing.
    int missingPictures(int pictures) {
        rig::decodeAudio(path_);
        rig::runForOutput({"ffmpeg", "-v", "error", "-xerror", "-nostdin", "-i", "file:" + path_,
                           "-f", "null", "-"});
        const std::string decoded =
            rig::runForOutput({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                               "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path_});
        return pictures - std::stoi(decoded);
    }

    rig::TemporaryFolder folder_;
    const std::string path_ = folder_.file("out.mp4");
    std::minstd_rand random_{std::random_device()()};
};

TEST_F(KilledRecordingTest, IsFinishedByItsWriterWhenItsHostIsKilled) {
    int most = 0;
    std::chrono::milliseconds longest{0};
    for (int i = 0; i < kills(); ++i) {
        Host host(path_);
        waitForAMomentOfChance(host);
        host.kill();
        const auto killed = std::chrono::steady_clock::now();
        ASSERT_EQ(waitpid(host.writer(), nullptr, 0), host.writer());
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - killed));
        EXPECT_FALSE(std::filesystem::exists(path_ + ".journal"));
        const int missing = missingPictures(host.pictures());
        EXPECT_LE(missing, 0);
        most = std::max(most, missing);
    }
    std::printf("%d hosts killed: %d pictures lost at the most, finished within %d ms\n", kills(),
                most, static_cast<int>(longest.count()));
}

TEST_F(KilledRecordingTest, LosesLessThanASecondWhenItsWriterIsKilledAsWell) {
    int most = 0;
    int empty = 0;
    for (int i = 0; i < kills(); ++i) {
        Host host(path_);
        waitForAMomentOfChance(host);
        if (random_() % 2 == 0) {
            ASSERT_EQ(::kill(host.writer(), SIGKILL), 0);
            host.kill();
        } else {
            host.kill();
            ASSERT_EQ(::kill(host.writer(), SIGKILL), 0);
        }
        ASSERT_EQ(waitpid(host.writer(), nullptr, 0), host.writer());
        const int pictures = host.pictures();
        rig::ChildProcess recovery({WRITER_PROGRAM, "recover", path_}, {}, folder_.file("log"));
        const int status = recovery.wait(std::chrono::seconds(60));
        if (pictures <= kFps && status != 0) {
            ++empty;  // not a second of it was there yet
            continue;
        }
        ASSERT_EQ(status, 0);
        const int missing = missingPictures(pictures);
        EXPECT_LE(missing, kFps);
        most = std::max(most, missing);
        EXPECT_FALSE(std::filesystem::exists(path_ + ".journal"));
    }
    std::printf(
        "%d hosts and writers killed: %d pictures of %d a second lost at the most, %d in "
        "their first second with nothing written\n",
        kills(), most, kFps, empty);
}

}  // namespace
}  // namespace pelora
