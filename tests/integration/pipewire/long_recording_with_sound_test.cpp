// A minute of sound beside full-size pictures, on a machine whose processors others want too.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "recording_with_sound.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kPictures = 60 * kFps;
// PipeWire's queue holds 341 ms. A picture that takes longer costs what was heard meanwhile.
constexpr double kLongestBearableMs = 250;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// How the pictures followed each other.
struct Pace {
    Clock::time_point first;
    Clock::time_point last;
    double longestGapMs = 0;
    int gapsOver100Ms = 0;
    size_t unbearableGaps = 0;
};

// A desktop in which a part scrolls. Drawing it costs little: what is late is late by encoding.
class ScrollingSource : public rig::FakeFrameSource {
  public:
    ScrollingSource(std::shared_ptr<rig::FakeSourceControl> control, Pace& pace)
        : FakeFrameSource(control, kWidth, kHeight), control_(std::move(control)), pace_(pace) {
        picture_.reserve(kStride * kHeight);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const int block = (x / 6) * 7919 ^ (y / 9) * 104729;
                picture_.insert(picture_.end(), 3, static_cast<uint8_t>(64 + block % 128));
            }
        }
    }
    bool grabRgbFrame(std::vector<uint8_t>& rgb, int& width, int& height, int& stride) override {
        notePace();
        std::rotate(picture_.begin(), picture_.begin() + 4 * kStride,
                    picture_.begin() + kScrollingRows * kStride);
        width = kWidth;
        height = kHeight;
        stride = kStride;
        rgb = picture_;
        ++control_->grabs;
        return true;
    }

  private:
    static constexpr int kStride = 3 * kWidth;
    static constexpr int kScrollingRows = 600;

    void notePace() {
        const auto now = Clock::now();
        if (control_->grabs == 0) {
            pace_.first = now;
        } else {
            const double gap = millisecondsBetween(pace_.last, now);
            pace_.longestGapMs = std::max(pace_.longestGapMs, gap);
            pace_.gapsOver100Ms += gap > 100 ? 1 : 0;
            pace_.unbearableGaps += gap > kLongestBearableMs ? 1 : 0;
        }
        pace_.last = now;
    }

    const std::shared_ptr<rig::FakeSourceControl> control_;
    Pace& pace_;  // Must outlive this.
    std::vector<uint8_t> picture_;
};

// Other work: in every second, for 150 ms, four threads for each processor.
class Bursts {
  public:
    Bursts() {
        const unsigned count = 4 * std::max(1U, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i) {
            threads_.emplace_back([this] { run(); });
        }
    }
    ~Bursts() {
        over_ = true;
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    Bursts(const Bursts&) = delete;
    Bursts& operator=(const Bursts&) = delete;

  private:
    void run() {
        const auto begin = Clock::now();
        while (!over_) {
            const auto inSecond = (Clock::now() - begin) % 1000ms;
            if (inSecond >= 150ms) {
                std::this_thread::sleep_for(std::min<Clock::duration>(1000ms - inSecond, 50ms));
            }
        }
    }

    std::atomic<bool> over_{false};
    std::vector<std::thread> threads_;
};

// How many times the tone was interrupted: what lies within 50 ms is one time.
size_t interruptionsIn(const std::vector<double>& flaws) {
    size_t count = 0;
    double last = -1;
    for (const double flaw : flaws) {
        count += flaw - last > 0.05 ? 1 : 0;
        last = flaw;
    }
    return count;
}

class LongRecordingWithSound : public RecordingWithSound {};

// Where the machine can't encode as many pictures a second, the file has as many all the same and
// plays faster than life: its sound, too, is what belongs to so many pictures, without a gap.
TEST_F(LongRecordingWithSound, LosesNothingInAMinuteWhenTheProcessorsAreWantedElsewhere) {
    Pace pace;
    const rig::GraphWatch watch;
    const auto begin = Clock::now();
    {
        const Bursts bursts;
        start(std::make_unique<ScrollingSource>(control_, pace), kWidth);
        recordUntil(kPictures + kFps, 400s);
        recorder_.stop();
    }
    const int missed = watch.missedCycles(begin, Clock::now());
    const double tookMs = millisecondsBetween(pace.first, pace.last);
    const auto samples = sound();
    const size_t interruptions = interruptionsIn(flawsOf(samples));
    std::printf(
        "%d pictures in %.1f s, %.1f a second; longest gap %.0f ms, %d of over 100 ms, %zu "
        "of over %.0f ms; %zu interruptions of the tone, %d cycles missed by the graph\n",
        control_->grabs.load(), tookMs / 1000, 1000 * (control_->grabs - 1) / tookMs,
        pace.longestGapMs, pace.gapsOver100Ms, pace.unbearableGaps, kLongestBearableMs,
        interruptions, missed);
    EXPECT_EQ(failure_, "");
    EXPECT_GT(pace.longestGapMs, 60) << "nothing hindered the encoder";
    EXPECT_GE(samples.size(), 60U * kRate);
    // None, unless the machine was away for longer than any queue holds, or the graph itself lost
    // sound.
    EXPECT_LE(interruptions, pace.unbearableGaps + static_cast<size_t>(missed));
    EXPECT_NEAR(durationOf("v:0"), durationOf("a:0"), 0.040);
}

}  // namespace
}  // namespace pelora
