// Hosts that record full-size pictures and a device, and are killed at a moment of chance, alone
// and together with their writers: how much of film and sound is missing, and whether the one still
// lies beside the other. MEDIARECORDER_KILLS: how many of each, for a long run.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "base/clocks.h"
#include "flash_and_beep.h"
#include "pipewire_test.h"
#include "recording_host.h"
#include "rig/child_process.h"
#include "rig/media_file.h"
#include "rig/process_facts.h"
#include "rig/temporary_folder.h"

namespace pelora {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kBeepEveryNs = 350 * kNsPerMs;
constexpr double kBeepMs = 100;

std::string bytesOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// A file that a host maps as well.
class SharedProgress {
  public:
    explicit SharedProgress(std::string path) : path_(std::move(path)) {
        const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        void* memory =
            fd >= 0 && ftruncate(fd, sizeof(HostProgress)) == 0
                ? mmap(nullptr, sizeof(HostProgress), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                : MAP_FAILED;
        close(fd);
        if (memory == MAP_FAILED) {
            throw std::runtime_error("cannot share " + path_);
        }
        shared_ = new (memory) HostProgress{};
        shared_->flashNs = std::numeric_limits<int64_t>::max();
    }
    ~SharedProgress() { munmap(shared_, sizeof(HostProgress)); }
    SharedProgress(const SharedProgress&) = delete;
    SharedProgress& operator=(const SharedProgress&) = delete;

    HostProgress* operator->() const { return shared_; }
    const std::string& path() const { return path_; }

  private:
    const std::string path_;
    HostProgress* shared_ = nullptr;
};

// What a host had done when it was killed.
struct Life {
    double ms = 0;  // from its first picture on
    int pictures = 0;
    int missedCycles = 0;  // by the graph itself, whose sound is lost to whoever listens
};

// What is left of it.
struct Film {
    int pictures = 0;
    double soundMs = 0;
    std::vector<double> flashes;  // in milliseconds, as are the beeps
    std::vector<double> beeps;

    double ms() const { return 1000.0 * pictures / kHostFps; }
};

// The worst of many.
struct Tally {
    void add(const Life& life, const Film& film) {
        filmShortMs = std::max(filmShortMs, life.ms - film.ms());
        soundShortMs = std::max(soundShortMs, life.ms - film.soundMs);
        pictures = std::max(pictures, life.pictures - film.pictures);
        apartMs = std::max(apartMs, std::fabs(film.soundMs - film.ms()));
        missedCycles += life.missedCycles;
        ++films;
    }
    void print(const char* what) const {
        std::printf(
            "%s: %d films; at the most %.0f ms of film, %d pictures and %.0f ms of sound missing; "
            "their lengths at the most %.0f ms apart; %d flashes and beeps at the most %.0f ms "
            "apart; %d killed before anything was written; the writer's end took %.0f ms at the "
            "most; %d cycles missed by the graph\n",
            what, films, filmShortMs, pictures, soundShortMs, apartMs, pairs, pairMs, empty,
            finishedMs, missedCycles);
    }
    int films = 0;
    int empty = 0;
    double filmShortMs = 0;
    int pictures = 0;
    double soundShortMs = 0;
    double apartMs = 0;
    int pairs = 0;
    double pairMs = 0;
    double finishedMs = 0;
    int missedCycles = 0;
};

class KilledRecordingWithSound : public PipeWireTest {
  protected:
    void SetUp() override {
        PipeWireTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!rig::haveMediaTools()) {
            GTEST_SKIP() << "needs ffmpeg and ffprobe";
        }
        // Writers whose host is gone become this process's children.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        beepFile_ = session().file("beep");
        device_ = session().startSource("beeper", {"--beep", beepFile_}, node_);
        watch_ = std::make_unique<rig::GraphWatch>();
    }

    static int kills() {
        const char* asked = std::getenv("MEDIARECORDER_KILLS");
        return asked != nullptr ? std::atoi(asked) : 3;
    }

    enum class Victims { host, hostFirst, writerFirst };

    // Records until a moment of chance, and kills. Both are gone when it returns.
    void recordAndKill(Victims victims, Life& life, double& finishedMs) {
        std::filesystem::remove(path_);
        const SharedProgress progress(folder_.file("progress"));
        rig::ChildProcess host({HOST_PROGRAM, path_, pathOf(node_), progress.path()}, {},
                               folder_.file("host.log"));
        ASSERT_TRUE(rig::waitUntil([&] { return progress->pictures > 0 || !host.running(); },
                                   std::chrono::seconds(60)));
        const int64_t beganNs = progress->firstPictureNs;
        const auto from = rig::GraphWatch::Clock::now();
        const int64_t killNs = beganNs + static_cast<int64_t>(random_() % 5'000'000) * 1000;
        for (int64_t beepNs = beganNs + 200 * kNsPerMs; monotonicNowNs() < killNs;) {
            beepAt(beepFile_, beepNs);
            progress->flashNs = beepNs;
            // Each is over before the next one is told of.
            const int64_t untilNs = std::min(beepNs + 2 * kFlashNs, killNs);
            ASSERT_TRUE(rig::waitUntil([&] { return monotonicNowNs() >= untilNs; }));
            beepNs += kBeepEveryNs;
        }
        ASSERT_TRUE(host.running()) << bytesOf(folder_.file("host.log"));
        const pid_t writer = rig::writerOf(host.pid());
        ASSERT_GT(writer, 0);
        const int64_t killedNs = monotonicNowNs();
        if (victims == Victims::writerFirst) {
            ASSERT_EQ(::kill(writer, SIGKILL), 0);
        }
        host.kill();
        if (victims == Victims::hostFirst) {
            ASSERT_EQ(::kill(writer, SIGKILL), 0);
        }
        ASSERT_EQ(waitpid(writer, nullptr, 0), writer);
        finishedMs = static_cast<double>(monotonicNowNs() - killedNs) / kNsPerMs;
        life.ms = static_cast<double>(killedNs - beganNs) / kNsPerMs;
        life.pictures = progress->pictures;
        life.missedCycles = watch_->missedCycles(from, rig::GraphWatch::Clock::now());
    }

    // All of it, sound and picture; the decoder has nothing to say.
    void decode(Film& film) {
        rig::ChildProcess decoder(
            {"ffmpeg", "-v", "error", "-xerror", "-nostdin", "-y", "-i", "file:" + path_,
             // What flashes, as four values a picture.
             "-map", "0:v:0", "-vf", "crop=2:2:32:32,format=gray", "-fps_mode", "passthrough", "-f",
             "rawvideo", folder_.file("corner"), "-map", "0:a:0", "-ac", "1", "-f", "s16le",
             folder_.file("sound")},
            {}, folder_.file("decoder.log"));
        ASSERT_EQ(decoder.wait(std::chrono::seconds(120)), 0)
            << bytesOf(folder_.file("decoder.log"));
        ASSERT_EQ(bytesOf(folder_.file("decoder.log")), "");
        const std::string corners = bytesOf(folder_.file("corner"));
        constexpr size_t kCornerBytes = 4;
        const auto isBright = [&](size_t picture) {
            return static_cast<uint8_t>(corners[picture * kCornerBytes]) > 140;
        };
        film.pictures = static_cast<int>(corners.size() / kCornerBytes);
        for (size_t i = 1; i < corners.size() / kCornerBytes; ++i) {
            if (isBright(i) && !isBright(i - 1)) {
                film.flashes.push_back(1000.0 * static_cast<double>(i) / kHostFps);
            }
        }
        const std::string bytes = bytesOf(folder_.file("sound"));
        std::vector<int16_t> samples(bytes.size() / sizeof(int16_t));
        std::copy_n(bytes.data(), samples.size() * sizeof(int16_t),
                    reinterpret_cast<char*>(samples.data()));
        film.soundMs = 1000.0 * static_cast<double>(samples.size()) / kRate;
        film.beeps = beepsOf(samples);
    }

    // Every flash whose beep would be over before the end has it; the farthest of them.
    void expectSoundBesidePicture(const Life& life, const Film& film, Tally& tally) {
        // A picture that a busy machine takes late shows its flash in the place where it was due;
        // a cycle that the graph missed is sound that never was.
        const double lateMs = std::max(0.0, life.ms - 1000.0 * life.pictures / kHostFps);
        const double bearableMs = 100 + lateMs + 22 * life.missedCycles;
        for (const double flash : film.flashes) {
            if (flash + bearableMs + kBeepMs > std::min(film.soundMs, film.ms())) {
                continue;
            }
            double apart = std::numeric_limits<double>::max();
            for (const double beep : film.beeps) {
                apart = std::fabs(beep - flash) < std::fabs(apart) ? beep - flash : apart;
            }
            EXPECT_LE(std::fabs(apart), bearableMs) << "the flash at " << flash << " ms";
            tally.pairMs = std::max(tally.pairMs, std::fabs(apart));
            ++tally.pairs;
        }
    }

    void judge(const Life& life, Tally& tally) {
        Film film;
        ASSERT_NO_FATAL_FAILURE(decode(film));
        EXPECT_LE(life.pictures - film.pictures, kHostFps);
        // Where pictures were late, the sound of as many is what belongs to them.
        EXPECT_GE(film.soundMs, 1000.0 * life.pictures / kHostFps - 1000);
        EXPECT_NEAR(film.soundMs, film.ms(), 100 + 22 * life.missedCycles);
        expectSoundBesidePicture(life, film, tally);
        tally.add(life, film);
    }

    std::string beepFile_;
    rig::PipeWireNode node_;
    std::unique_ptr<rig::ChildProcess> device_;
    std::unique_ptr<rig::GraphWatch> watch_;
    rig::TemporaryFolder folder_;
    const std::string path_ = folder_.file("out.mp4");
    std::minstd_rand random_{std::random_device()()};
};

TEST_F(KilledRecordingWithSound, IsFinishedByItsWriter) {
    Tally tally;
    for (int i = 0; i < kills(); ++i) {
        SCOPED_TRACE(i);
        Life life;
        double finishedMs = 0;
        ASSERT_NO_FATAL_FAILURE(recordAndKill(Victims::host, life, finishedMs));
        EXPECT_FALSE(std::filesystem::exists(path_ + ".journal"));
        ASSERT_NO_FATAL_FAILURE(judge(life, tally));
        tally.finishedMs = std::max(tally.finishedMs, finishedMs);
    }
    tally.print("hosts killed");
}

TEST_F(KilledRecordingWithSound, IsRecoveredWhenItsWriterIsKilledAsWell) {
    Tally tally;
    for (int i = 0; i < kills(); ++i) {
        SCOPED_TRACE(i);
        Life life;
        double finishedMs = 0;
        ASSERT_NO_FATAL_FAILURE(recordAndKill(
            i % 2 == 0 ? Victims::writerFirst : Victims::hostFirst, life, finishedMs));
        rig::ChildProcess recovery({WRITER_PROGRAM, "recover", path_}, {},
                                   folder_.file("recovery.log"));
        const int status = recovery.wait(std::chrono::seconds(60));
        if (status != 0 && life.pictures <= kHostFps) {
            ++tally.empty;  // not a second of it was there yet
            continue;
        }
        ASSERT_EQ(status, 0) << bytesOf(folder_.file("recovery.log"));
        EXPECT_FALSE(std::filesystem::exists(path_ + ".journal"));
        ASSERT_NO_FATAL_FAILURE(judge(life, tally));
    }
    tally.print("hosts and writers killed");
}

}  // namespace
}  // namespace pelora
