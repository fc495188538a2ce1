#include "recording/frame_pacer.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <random>
#include <vector>

namespace pelora {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSecond = 1000 * kMs;
constexpr int kRate = 48000;

// Frames that were heard one after the other; or silent ones.
struct Run {
    double heardNs = 0;  // the first
    int64_t frames = 0;
    double frameNs = 0;
    bool silent = false;
    int64_t at = 0;  // in the file

    double endNs() const { return heardNs + frameNs * static_cast<double>(frames); }
};

// A recorder and a microphone in a time of their own.
class Life {
  public:
    explicit Life(int fps, int portion = 1024, Overload overload = Overload::Late)
        : pacer(fps, kRate, overload), fps_(fps), portion_(portion) {
        nextDeliveryNs_ = static_cast<double>(nowNs_) + periodNs() * 0.37;
        run(200 * kMs);  // the stream runs before the first picture
        started_ = true;
        startNs = nowNs_;
        pacer.begin(nowNs_);
    }

    // Until so much time has passed.
    void run(int64_t ns) {
        const int64_t until = nowNs_ + ns;
        while (nowNs_ < until) {
            int64_t next = std::min(until, static_cast<int64_t>(std::ceil(nextDeliveryNs_)));
            if (started_ && !pacer.paused()) {
                next = std::min(next, pacer.nextDueNs());
            }
            nowNs_ = std::max(nowNs_, next);
            deliver();
            if (started_ && !pacer.paused() && nowNs_ >= pacer.nextDueNs()) {
                takePicture();
            }
            if (started_) {
                takeInSound();
            }
        }
    }
    void pause(int64_t ns) {
        pacer.pause(nowNs_);
        takeInSound();
        run(ns);
        takeInSound();
        EXPECT_EQ(queuedFrames(), 0);  // nothing piles up in a long one
        pacer.resume(nowNs_);
    }
    // The recorder is away; only the queue between it and the device goes on.
    void stall(int64_t ns) {
        nowNs_ += ns;
        deliver();
    }
    void stop() {
        pacer.stop(nowNs_);
        takeInSound();
        for (int i = 0; i < 40 && pacer.awaitsSound(); ++i) {
            nowNs_ += 5 * kMs;
            deliver();
            takeInSound();
        }
        frames_ = frames();
        write({.frames = pacer.padTail().frames, .silent = true});
    }

    // How much later than the picture, in milliseconds, what lies beside its middle was heard; a
    // second where that is silence.
    double offsetMs(size_t picture) const {
        const auto middle =
            static_cast<int64_t>((static_cast<double>(numbers.at(picture)) + 0.5) * kRate / fps_);
        const auto after =
            std::upper_bound(file.begin(), file.end(), middle,
                             [](int64_t position, const Run& run) { return position < run.at; });
        const Run& run = *std::prev(after);
        if (run.silent || middle >= frames()) {
            return 1000;
        }
        return (run.heardNs + run.frameNs * static_cast<double>(middle - run.at) -
                static_cast<double>(picturesNs.at(picture))) /
               kMs;
    }
    double worstOffsetMs(size_t first, size_t last) const {
        double worst = 0;
        for (size_t i = first; i < last; ++i) {
            worst = std::max(worst, std::fabs(offsetMs(i)));
        }
        return worst;
    }
    int64_t frames() const { return file.empty() ? 0 : file.back().at + file.back().frames; }
    double lengthsDifferMs() const {
        return 1000 * (static_cast<double>(frames()) / kRate -
                       static_cast<double>(pacer.pictureNumber()) / fps_);
    }
    int64_t silentFrames(int64_t from = 0) const {
        int64_t sum = 0;
        for (const Run& run : file) {
            sum +=
                run.silent ? std::max<int64_t>(0, run.at + run.frames - std::max(run.at, from)) : 0;
        }
        return sum;
    }
    // Whether some of that time is in the file.
    bool holds(int64_t fromNs, int64_t untilNs) const {
        return std::any_of(file.begin(), file.end(), [&](const Run& run) {
            return !run.silent && run.endNs() - run.frameNs > static_cast<double>(fromNs) + 1 &&
                   run.heardNs < static_cast<double>(untilNs) - 1;
        });
    }
    // Where the sound jumps, from or to silence too; but for the silence at its end, if any.
    std::vector<int64_t> jumps(int64_t from = 0) const {
        std::vector<int64_t> found;
        for (size_t i = 1; i < file.size(); ++i) {
            const Run& run = file[i];
            const bool whole =
                run.silent == file[i - 1].silent &&
                (run.silent || std::fabs(run.heardNs - file[i - 1].endNs()) < 0.5 * run.frameNs);
            if (!whole && run.at >= from && !(run.silent && run.at >= frames_)) {
                found.push_back(run.at);
            }
        }
        return found;
    }
    // Of the time between two pictures, in milliseconds.
    double deviationMs(size_t from) const {
        double sum = 0;
        double squares = 0;
        size_t count = 0;
        for (size_t i = from + 1; i < picturesNs.size(); ++i, ++count) {
            const double gap = static_cast<double>(picturesNs[i] - picturesNs[i - 1]) / kMs;
            sum += gap;
            squares += gap * gap;
        }
        const double mean = sum / static_cast<double>(count);
        return std::sqrt(squares / static_cast<double>(count) - mean * mean);
    }
    // By how much the times between two pictures differ from the usual one, at most.
    double worstStepMs(size_t from) const {
        double worst = 0;
        for (size_t i = from + 1; i < picturesNs.size(); ++i) {
            const double gap = static_cast<double>(picturesNs[i] - picturesNs[i - 1]) / kMs;
            worst = std::max(worst, std::fabs(gap - 1000.0 / fps_));
        }
        return worst;
    }
    int64_t nowNs() const { return nowNs_; }
    int64_t queuedFrames() const {
        int64_t sum = 0;
        for (const Run& run : queue_) {
            sum += run.frames;
        }
        return sum;
    }

    // The device.
    double drift = 0;  // 0.01: it is one in a hundred faster than the clock
    bool plugged = true;
    int64_t queueHolds = INT64_MAX;  // frames that wait for a recorder that is away
    std::function<int64_t()> stampErrorNs = [] { return int64_t{0}; };
    std::function<int64_t()> encodingNs = [] { return int64_t{0}; };
    std::function<bool()> encoderIsBusy = [] { return false; };  // with Overload::Skip
    std::function<int64_t()> grabbingNs = [] { return int64_t{0}; };
    void invent(int64_t count) { queue_.push_back({newestNs_, count, frameNs()}); }

    FramePacer pacer;
    int64_t startNs = 0;
    std::vector<Run> file;  // its sound
    std::vector<int64_t> picturesNs;
    std::vector<int64_t> numbers;  // of the same
    std::vector<int64_t> writes;

  private:
    double frameNs() const { return 1e9 / (kRate * (1 + drift)); }
    double periodNs() const { return portion_ * frameNs(); }

    void deliver() {
        while (nextDeliveryNs_ <= static_cast<double>(nowNs_)) {
            if (plugged) {
                if (queuedFrames() - taken_ + portion_ <= queueHolds) {
                    queue_.push_back({nextDeliveryNs_ - periodNs(), portion_, frameNs()});
                }
                newestNs_ = nextDeliveryNs_ + static_cast<double>(stampErrorNs());
            }
            nextDeliveryNs_ += periodNs();
        }
    }
    void takePicture() {
        pacer.pictureDue(nowNs_);
        if (encoderIsBusy()) {
            pacer.pictureSkipped();
            return;
        }
        nowNs_ += grabbingNs();
        pacer.pictureTaken(nowNs_);
        picturesNs.push_back(nowNs_);
        numbers.push_back(pacer.pictureNumber());
        nowNs_ += encodingNs();
        deliver();
        pacer.pictureWritten();
    }
    void takeInSound() {
        taken_ = queuedFrames();
        pacer.heard(taken_, static_cast<int64_t>(newestNs_), nowNs_);
        for (SoundStep step = pacer.nextSound(); step.frames > 0; step = pacer.nextSound()) {
            apply(step);
        }
    }
    void apply(const SoundStep& step) {
        if (step.kind == SoundStep::Kind::kSilence) {
            write({.frames = step.frames, .silent = true});
            return;
        }
        if (step.kind == SoundStep::Kind::kTake) {
            writes.push_back(step.frames);
        }
        for (int64_t left = step.frames; left > 0;) {
            ASSERT_FALSE(queue_.empty());
            Run& oldest = queue_.front();
            Run part = oldest;
            part.frames = std::min(left, oldest.frames);
            if (step.kind == SoundStep::Kind::kTake) {
                write(part);
            }
            left -= part.frames;
            oldest.heardNs = part.endNs();
            oldest.frames -= part.frames;
            if (oldest.frames == 0) {
                queue_.pop_front();
            }
        }
        taken_ -= step.frames;
    }
    void write(Run run) {
        if (run.frames > 0) {
            run.at = frames();
            file.push_back(run);
        }
    }

    const int fps_;
    const int portion_;
    int64_t nowNs_ = 1000 * kSecond;
    double nextDeliveryNs_ = 0;
    double newestNs_ = 0;
    bool started_ = false;
    std::deque<Run> queue_;
    int64_t frames_ = 0;  // in the file before its end was padded
    int64_t taken_ = 0;   // of the queue, with the recorder
};

int64_t intervalWithoutSound(int fps) {
    FramePacer pacer(fps, 0);
    pacer.begin(7 * kSecond);
    EXPECT_EQ(pacer.nextDueNs(), 7 * kSecond);
    pacer.pictureDue(7 * kSecond);
    pacer.pictureWritten();
    return pacer.nextDueNs() - 7 * kSecond;
}

TEST(FramePacer, WithoutSoundAnIntervalIsAThousandthOfItsRateInWholeMilliseconds) {
    EXPECT_EQ(intervalWithoutSound(1), 1000 * kMs);
    EXPECT_EQ(intervalWithoutSound(30), 33 * kMs);
    EXPECT_EQ(intervalWithoutSound(60), 16 * kMs);
    EXPECT_EQ(intervalWithoutSound(1000), 1 * kMs);
    EXPECT_EQ(intervalWithoutSound(5000), 0);
}

TEST(FramePacer, WithoutSoundALatePictureMovesNoneAfterIt) {
    FramePacer pacer(30, 0);
    pacer.begin(0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pacer.nextDueNs(), i * 33 * kMs);
        pacer.pictureDue(i == 2 ? 5000 * kMs : pacer.nextDueNs());
        pacer.pictureWritten();
    }
    EXPECT_EQ(pacer.statistics().pictures, 5);
    EXPECT_EQ(pacer.statistics().latePictures, 1);
    EXPECT_EQ(pacer.statistics().worstLateMs, 4934);
    EXPECT_EQ(pacer.statistics().soundDroppedMs, 0);
    EXPECT_EQ(pacer.nextSound().frames, 0);
}

TEST(FramePacer, WithoutSoundTheFirstPictureAfterAPauseComesOneIntervalLater) {
    FramePacer pacer(30, 0);
    pacer.begin(0);
    pacer.pause(100 * kMs);
    EXPECT_TRUE(pacer.paused());
    pacer.resume(5000 * kMs);
    EXPECT_FALSE(pacer.paused());
    EXPECT_EQ(pacer.nextDueNs(), 5033 * kMs);
    pacer.stop(5000 * kMs);
    EXPECT_FALSE(pacer.awaitsSound());
    EXPECT_EQ(pacer.padTail().frames, 0);
}

TEST(FramePacer, APictureIsLateWhenMoreThanAnIntervalHasPassed) {
    FramePacer pacer(10, 0);
    pacer.begin(0);
    pacer.pictureDue(100 * kMs);
    EXPECT_EQ(pacer.statistics().latePictures, 0);
    pacer.pictureDue(100 * kMs + 1);
    EXPECT_EQ(pacer.statistics().latePictures, 1);
    EXPECT_EQ(pacer.statistics().worstLateMs, 100);
}

class FramePacerAt : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(FramePacerAt, PacesEvenlyAndLaysBesideAPictureWhatIsHeardWhileItIsTaken) {
    const auto [fps, portion] = GetParam();
    Life life(fps, portion);
    life.run(20 * kSecond);
    life.stop();
    EXPECT_NEAR(static_cast<double>(life.picturesNs.size()), 20.0 * fps, 1);
    EXPECT_LT(life.deviationMs(0), 0.05);
    EXPECT_LT(life.worstOffsetMs(1, life.picturesNs.size() - 1), 0.1);
    EXPECT_EQ(life.jumps(kRate).size(), 0U);
    EXPECT_NEAR(life.lengthsDifferMs(), 0, 0.03);
    EXPECT_EQ(life.pacer.statistics().latePictures, 0);
    EXPECT_EQ(life.pacer.statistics().soundDroppedMs, 0);
}

INSTANTIATE_TEST_SUITE_P(RatesAndPortions,
                         FramePacerAt,
                         testing::Values(std::pair(1, 1024),
                                         std::pair(5, 1024),
                                         std::pair(30, 256),
                                         std::pair(30, 512),
                                         std::pair(30, 1024),
                                         std::pair(30, 2048),
                                         std::pair(30, 8192),
                                         std::pair(60, 512),
                                         std::pair(60, 1024),
                                         std::pair(144, 1024),
                                         std::pair(1000, 1024)),
                         [](const auto& chosen) {
                             return std::to_string(chosen.param.first) + "By" +
                                    std::to_string(chosen.param.second);
                         });

TEST(FramePacer, WritesASliceForEachPictureAndSpreadsTheRemainder) {
    Life even(30);
    even.run(3 * kSecond);
    ASSERT_GT(even.writes.size(), 80U);
    EXPECT_EQ(std::count(even.writes.begin(), even.writes.end(), 1600),
              static_cast<ptrdiff_t>(even.writes.size()));
    Life uneven(144);
    uneven.run(3 * kSecond);
    for (const int64_t frames : uneven.writes) {
        EXPECT_TRUE(frames == 333 || frames == 334) << frames;
    }
    uneven.stop();
    EXPECT_EQ(uneven.frames(), static_cast<int64_t>(uneven.picturesNs.size()) * kRate / 144);
}

class FramePacerDrift : public testing::TestWithParam<double> {};

TEST_P(FramePacerDrift, StaysWithTheDevicesClock) {
    Life life(30);
    life.drift = GetParam();
    life.run(600 * kSecond);
    life.stop();
    EXPECT_LT(life.worstOffsetMs(60, life.picturesNs.size() - 1), 8);
    EXPECT_EQ(life.jumps(2 * kRate).size(), 0U);
    EXPECT_NEAR(life.lengthsDifferMs(), 0, 0.03);
    EXPECT_LT(life.deviationMs(60), 0.1);
    EXPECT_NEAR(static_cast<double>(life.picturesNs.size()), 18000 * (1 + GetParam()), 2);
}

INSTANTIATE_TEST_SUITE_P(Drifts,
                         FramePacerDrift,
                         testing::Values(0.0002, -0.0002, 0.01, -0.01),
                         [](const auto& chosen) {
                             return std::string(chosen.param < 0 ? "Slower" : "Faster") +
                                    (std::fabs(chosen.param) > 0.001 ? "ByAHundredth" : "ByUsual");
                         });

// A device whose time isn't known, and a recorder that gets round to it when it can.
TEST(FramePacer, IsntShakenByLateLooksAtTheDevice) {
    Life life(30, 1024);
    std::mt19937 random(1);
    life.stampErrorNs = [&] { return static_cast<int64_t>(random() % 30) * kMs; };
    life.run(60 * kSecond);
    life.stop();
    EXPECT_LT(life.deviationMs(0), 0.15);
    EXPECT_EQ(life.jumps(kRate).size(), 0U);
    EXPECT_LT(life.worstOffsetMs(60, life.picturesNs.size() - 1), 30);
}

TEST(FramePacer, ADeviceThatFallsSilentLeavesSilenceWithin341Milliseconds) {
    Life life(30);
    life.run(5 * kSecond);
    life.plugged = false;
    for (int i = 0; i < 50; ++i) {
        life.run(100 * kMs);
        EXPECT_GT(life.lengthsDifferMs(), -341 - 34) << i;
    }
    EXPECT_GT(life.lengthsDifferMs(), -34);
    life.stop();
    EXPECT_NEAR(life.lengthsDifferMs(), 0, 0.03);
    EXPECT_NEAR(static_cast<double>(life.silentFrames()), 5.0 * kRate, 0.1 * kRate);
    EXPECT_LT(life.deviationMs(0), 0.1);
    EXPECT_NEAR(static_cast<double>(life.picturesNs.size()), 300, 2);
    EXPECT_EQ(life.pacer.statistics().soundDroppedMs, 0);
}

TEST(FramePacer, ADeviceThatReturnsIsHeardWhereItBelongs) {
    Life life(30);
    life.run(5 * kSecond);
    life.plugged = false;
    life.run(3 * kSecond);
    life.plugged = true;
    life.run(5 * kSecond);
    life.stop();
    EXPECT_LT(life.worstOffsetMs(1, 148), 0.1);
    EXPECT_LT(life.worstOffsetMs(250, life.picturesNs.size() - 1), 0.1);
    EXPECT_LE(life.silentFrames(9 * kRate), 1600);
    EXPECT_NEAR(life.lengthsDifferMs(), 0, 0.03);
    EXPECT_LT(life.deviationMs(0), 0.1);
}

TEST(FramePacer, ADeviceThatNeverDeliversLeavesSilenceAlone) {
    FramePacer pacer(30, kRate);
    pacer.begin(0);
    int64_t written = 0;
    for (int i = 0; i < 90; ++i) {
        const int64_t nowNs = pacer.nextDueNs();
        pacer.pictureDue(nowNs);
        pacer.pictureWritten();
        pacer.heard(0, 0, nowNs);
        for (SoundStep step = pacer.nextSound(); step.frames > 0; step = pacer.nextSound()) {
            ASSERT_EQ(step.kind, SoundStep::Kind::kSilence);
            written += step.frames;
        }
        EXPECT_GE(written, (i - 10) * 1600) << i;
    }
    EXPECT_EQ(written, 90 * 1600);
    pacer.stop(pacer.nextDueNs());
    EXPECT_FALSE(pacer.awaitsSound());
}

TEST(FramePacer, NothingOfAPauseIsHeardAndNothingElseIsMissing) {
    for (const int64_t atMs : {1, 5, 16, 30, 33}) {
        for (const int64_t lengthMs : {1000, 5000}) {
            SCOPED_TRACE(std::to_string(atMs) + " ms into a picture, for " +
                         std::to_string(lengthMs));
            Life life(30);
            life.run(3 * kSecond + atMs * kMs);
            const int64_t pausedNs = life.nowNs();
            const size_t before = life.picturesNs.size();
            life.pause(lengthMs * kMs);
            const int64_t resumedNs = life.nowNs();
            life.run(3 * kSecond);
            life.stop();
            EXPECT_FALSE(life.holds(pausedNs, resumedNs));
            EXPECT_EQ(life.picturesNs.at(before) - resumedNs, 33'333'333);
            EXPECT_LT(life.worstOffsetMs(1, before - 2), 0.1);
            EXPECT_LT(life.worstOffsetMs(before, life.picturesNs.size() - 1), 0.1);
            // One cut.
            EXPECT_EQ(life.jumps(kRate).size(), 1U);
            EXPECT_EQ(life.silentFrames(kRate), life.silentFrames(life.frames() - 1600));
            EXPECT_NEAR(life.lengthsDifferMs(), 0, 0.03);
        }
    }
}

TEST(FramePacer, APauseOfAMomentLeavesNothingOfItselfEither) {
    Life life(30);
    life.run(3 * kSecond);
    std::vector<std::pair<int64_t, int64_t>> pauses;
    for (int i = 0; i < 20; ++i) {
        const int64_t pausedNs = life.nowNs();
        life.pause((1 + i) * kMs);
        pauses.emplace_back(pausedNs, life.nowNs());
        life.run(500 * kMs);
    }
    life.stop();
    for (const auto& [from, until] : pauses) {
        EXPECT_FALSE(life.holds(from, until));
    }
    EXPECT_NEAR(life.lengthsDifferMs(), 0, 0.03);
    EXPECT_LT(life.worstOffsetMs(life.picturesNs.size() - 10, life.picturesNs.size() - 1), 0.1);
}

TEST(FramePacer, StopLosesNoTail) {
    for (const int portion : {512, 1024, 2048}) {
        for (int64_t atMs = 0; atMs < 34; ++atMs) {
            Life life(30, portion);
            life.run(2 * kSecond + atMs * kMs);
            life.stop();
            EXPECT_NEAR(life.lengthsDifferMs(), 0, 0.03);
            // All that was heard until the end of the last picture, or until the stop.
            EXPECT_LE(life.silentFrames(kRate), 1024) << atMs;
        }
    }
}

TEST(FramePacer, AHiccupLosesNothingAndIsCaughtUp) {
    Life life(30);
    life.run(3 * kSecond);
    life.stall(300 * kMs);
    life.run(3 * kSecond);
    life.stop();
    EXPECT_EQ(life.jumps(kRate).size(), 0U);
    EXPECT_NEAR(static_cast<double>(life.picturesNs.size()), 6.3 * 30, 1);
    EXPECT_EQ(life.pacer.statistics().latePictures, 8);
    EXPECT_NEAR(static_cast<double>(life.pacer.statistics().worstLateMs), 300, 34);
    EXPECT_EQ(life.pacer.statistics().soundDroppedMs, 0);
    EXPECT_LT(life.worstOffsetMs(120, life.picturesNs.size() - 1), 0.1);
}

TEST(FramePacer, WhatTheDevicesQueueLostInAStallIsSilenceInItsPlace) {
    Life life(30, 512);
    life.queueHolds = 16384;                    // 341 ms
    life.encodingNs = [] { return 15 * kMs; };  // so that the sound of the stall is still queued
    life.run(3 * kSecond);
    life.stall(1500 * kMs);
    life.run(6 * kSecond);
    life.stop();
    // 341 ms of the stall, then the gap, then the sound of the moment.
    EXPECT_NEAR(static_cast<double>(life.silentFrames(kRate)), (1.5 - 0.341) * kRate,
                0.025 * kRate);
    EXPECT_NEAR(static_cast<double>(life.pacer.statistics().soundDroppedMs), 1159, 25);
    EXPECT_LT(life.worstOffsetMs(1, 88), 0.1);
    EXPECT_LT(life.worstOffsetMs(250, life.picturesNs.size() - 1), 12);
    const std::vector<int64_t> jumps = life.jumps(kRate);
    ASSERT_GE(jumps.size(), 2U);
    EXPECT_NEAR(static_cast<double>(jumps[0]), 3.341 * kRate, 0.05 * kRate);
    EXPECT_NEAR(life.lengthsDifferMs(), 0, 0.03);
}

// Each picture takes three times as long as there is for it.
TEST(FramePacer, UnderOverloadSoundStaysWithin2SecondsOfItsPicture) {
    Life life(30);
    life.encodingNs = [] { return 100 * kMs; };
    int64_t most = 0;
    for (int i = 0; i < 600; ++i) {
        life.run(100 * kMs);
        most = std::max(most, life.queuedFrames());
    }
    life.stop();
    EXPECT_LE(most, 2.2 * kRate);
    EXPECT_NEAR(static_cast<double>(life.picturesNs.size()), 600, 2);
    EXPECT_NEAR(life.lengthsDifferMs(), 0, 0.03);
    EXPECT_LT(life.worstOffsetMs(1, life.picturesNs.size() - 1), 2150);
    EXPECT_GT(life.pacer.statistics().latePictures, 500);
    EXPECT_NEAR(static_cast<double>(life.pacer.statistics().worstLateMs), 2060, 70);
    // 20 seconds of film of 60 seconds of life.
    EXPECT_NEAR(static_cast<double>(life.pacer.statistics().soundDroppedMs), 40000, 2100);
}

TEST(FramePacer, SoundThatComesFromNowhereIsTakenOutAtOnce) {
    Life life(30);
    life.run(3 * kSecond);
    life.invent(kRate * 3 / 10);
    life.run(200 * kMs);
    const size_t soon = life.picturesNs.size();
    life.run(2 * kSecond);
    life.stop();
    EXPECT_LT(life.worstOffsetMs(soon, life.picturesNs.size() - 1), 0.1);
    EXPECT_EQ(life.pacer.statistics().soundDroppedMs, 300);
    EXPECT_LT(life.deviationMs(0), 0.1);
}

TEST(FramePacer, AFewFramesTooManyAreSteeredAwayWithoutACut) {
    Life life(30);
    life.run(3 * kSecond);
    life.invent(kRate * 39 / 1000);
    life.run(200 * kMs);
    const size_t soon = life.picturesNs.size();
    life.run(5 * kSecond);
    life.stop();
    EXPECT_EQ(life.pacer.statistics().soundDroppedMs, 0);
    EXPECT_GT(life.worstOffsetMs(soon - 5, soon), 20);
    EXPECT_LT(life.worstOffsetMs(life.picturesNs.size() - 20, life.picturesNs.size() - 1), 1);
    // By a fiftieth at most.
    EXPECT_GT(life.worstStepMs(0), 0.6);
    EXPECT_LT(life.worstStepMs(0), 0.67);
}

TEST(FramePacer, DoesntOvershootWherePicturesComeFasterThanPortions) {
    Life life(144, 8192);
    life.run(3 * kSecond);
    life.invent(kRate * 30 / 1000);
    life.run(400 * kMs);
    const size_t soon = life.picturesNs.size();
    life.run(3 * kSecond);
    life.stop();
    for (size_t i = soon; i + 2 < life.picturesNs.size(); ++i) {
        ASSERT_LT(life.offsetMs(i), 1.5) << i;
    }
    EXPECT_LT(life.worstOffsetMs(life.picturesNs.size() - 50, life.picturesNs.size() - 2), 1);
}

TEST(FramePacer, ASingleTimeThatIsWrongMovesNothing) {
    Life life(30);
    life.run(3 * kSecond);
    bool once = true;
    life.stampErrorNs = [&] { return std::exchange(once, false) ? 90 * kMs : 0; };
    life.run(3 * kSecond);
    life.stop();
    EXPECT_FALSE(once);
    EXPECT_EQ(life.jumps(kRate).size(), 0U);
    EXPECT_LT(life.worstOffsetMs(1, life.picturesNs.size() - 1), 0.1);
    EXPECT_EQ(life.pacer.statistics().soundDroppedMs, 0);
}

// Each picture lies in the film where it was taken, within an interval.
void expectPicturesInTheirPlaces(const Life& life, int fps) {
    for (size_t i = 1; i < life.picturesNs.size(); ++i) {
        ASSERT_GT(life.numbers[i], life.numbers[i - 1]);
        const double placeMs = 1000.0 * static_cast<double>(life.numbers[i]) / fps;
        const double takenMs = static_cast<double>(life.picturesNs[i] - life.startNs) / kMs;
        ASSERT_NEAR(placeMs, takenMs, 1000.0 / fps + 1) << "picture " << i;
    }
}

TEST(SkippingFramePacer, LeavesOutNothingOnAMachineThatKeepsUp) {
    Life life(60, 1024, Overload::Skip);
    life.encodingNs = [] { return 10 * kMs; };
    life.run(20 * kSecond);
    life.stop();
    EXPECT_EQ(life.pacer.statistics().skippedPictures, 0);
    EXPECT_NEAR(static_cast<double>(life.picturesNs.size()), 1200, 1);
    EXPECT_LT(life.deviationMs(0), 0.05);
    EXPECT_EQ(life.jumps(kRate).size(), 0U);
}

TEST(SkippingFramePacer, KeepsLifesPaceWithoutSoundAtAnyRate) {
    for (const int fps : {1, 7, 24, 60, 144, 5000}) {
        FramePacer pacer(fps, 0, Overload::Skip);
        pacer.begin(kSecond);
        for (int i = 0; i < 10 * fps; ++i) {
            pacer.pictureDue(pacer.nextDueNs());
            pacer.pictureWritten();
        }
        EXPECT_NEAR(static_cast<double>(pacer.nextDueNs()), 11.0 * kSecond, 0.01 * kMs) << fps;
        EXPECT_EQ(pacer.statistics().skippedPictures, 0);
    }
    FramePacer pacer(2'000'000'000, 0, Overload::Skip);
    pacer.begin(0);
    pacer.pictureDue(0);
    pacer.pictureWritten();
    EXPECT_EQ(pacer.nextDueNs(), 1);
}

TEST(SkippingFramePacer, LeavesOutWhatIsOverdueByAWholeIntervalAndNothingThatIsLessLate) {
    FramePacer pacer(10, 0, Overload::Skip);
    pacer.begin(0);
    pacer.pictureDue(950 * kMs);
    EXPECT_EQ(pacer.pictureNumber(), 0);  // a film begins with its first picture
    pacer.pictureWritten();
    pacer.pictureDue(199 * kMs);
    EXPECT_EQ(pacer.pictureNumber(), 1);
    pacer.pictureWritten();
    pacer.pictureDue(300 * kMs);
    EXPECT_EQ(pacer.pictureNumber(), 3);
    EXPECT_EQ(pacer.nextDueNs(), 300 * kMs);
    pacer.pictureWritten();
    pacer.pictureDue(1499 * kMs);
    EXPECT_EQ(pacer.pictureNumber(), 14);
    pacer.pictureSkipped();
    EXPECT_EQ(pacer.pictureNumber(), 15);
    EXPECT_EQ(pacer.nextDueNs(), 1500 * kMs);
    EXPECT_EQ(pacer.statistics().skippedPictures, 12);
    EXPECT_EQ(pacer.statistics().pictures, 3);
}

TEST(SkippingFramePacer, LaysWhatAStuckSourceGaveAtLastWhereItCame) {
    FramePacer pacer(30, 0, Overload::Skip);
    pacer.begin(0);
    pacer.pictureDue(0);
    pacer.pictureTaken(0);
    pacer.pictureWritten();
    pacer.pictureDue(pacer.nextDueNs());
    pacer.pictureTaken(pacer.nextDueNs() + 240 * kMs);  // a slow one: as due
    EXPECT_EQ(pacer.pictureNumber(), 1);
    pacer.pictureTaken(5010 * kMs);
    EXPECT_EQ(pacer.pictureNumber(), 150);
    EXPECT_NEAR(static_cast<double>(pacer.nextDueNs()), 5000.0 * kMs, 0.01 * kMs);
}

TEST(SkippingFramePacer, AFilmOfASlowMachineLastsAsLongAsLifeAndItsSoundIsWhole) {
    Life life(60, 1024, Overload::Skip);
    std::minstd_rand random(5);
    std::uniform_int_distribution<int64_t> ns(5 * kMs, 200 * kMs);
    life.encodingNs = [&] { return ns(random); };
    life.run(60 * kSecond);
    life.stop();
    const double livedMs = static_cast<double>(life.nowNs() - life.startNs) / kMs;
    EXPECT_NEAR(1000.0 * static_cast<double>(life.pacer.pictureNumber()) / 60, livedMs, 250);
    EXPECT_LT(life.picturesNs.size(), 1000U);
    EXPECT_EQ(
        life.pacer.statistics().skippedPictures + static_cast<int64_t>(life.picturesNs.size()),
        life.pacer.pictureNumber());
    expectPicturesInTheirPlaces(life, 60);
    EXPECT_EQ(life.jumps(kRate).size(), 0U);
    EXPECT_LT(life.worstOffsetMs(20, life.picturesNs.size() - 20), 40);
    EXPECT_NEAR(life.lengthsDifferMs(), 0, 0.03);
    EXPECT_EQ(life.pacer.statistics().soundDroppedMs, 0);
}

TEST(SkippingFramePacer, WhileTheEncoderTakesNothingSoundGoesOn) {
    Life life(30, 1024, Overload::Skip);
    life.run(5 * kSecond);
    const int64_t before = life.frames();
    life.encoderIsBusy = [] { return true; };
    life.run(5 * kSecond);
    EXPECT_NEAR(static_cast<double>(life.frames() - before), 5.0 * kRate, 0.1 * kRate);
    life.encoderIsBusy = [] { return false; };
    life.run(5 * kSecond);
    life.stop();
    EXPECT_NEAR(static_cast<double>(life.pacer.statistics().skippedPictures), 150, 1);
    EXPECT_NEAR(static_cast<double>(life.pacer.pictureNumber()), 450, 1);
    EXPECT_EQ(life.jumps(kRate).size(), 0U);
    expectPicturesInTheirPlaces(life, 30);
}

TEST(SkippingFramePacer, WhatADeviceLostWhileTheRecorderWasAwayIsSilenceAndTheRestInItsPlace) {
    Life life(30, 1024, Overload::Skip);
    life.queueHolds = 32 * 1024;
    life.run(5 * kSecond);
    life.stall(4 * kSecond);
    life.run(10 * kSecond);
    life.stop();
    EXPECT_NEAR(static_cast<double>(life.pacer.pictureNumber()), 19 * 30, 1);
    EXPECT_LT(life.worstOffsetMs(170, life.picturesNs.size() - 1), 41);
    EXPECT_NEAR(life.lengthsDifferMs(), 0, 0.03);
}

TEST(SkippingFramePacer, APauseBeginsWhereLifeWasAndTakesNoTime) {
    FramePacer pacer(10, 0, Overload::Skip);
    pacer.begin(0);
    pacer.pictureDue(0);
    pacer.pictureWritten();
    pacer.pause(750 * kMs);  // the capture thread was away: pictures 1 to 6 are overdue
    EXPECT_EQ(pacer.pictureNumber(), 7);
    pacer.pause(3000 * kMs);
    pacer.resume(9000 * kMs);
    EXPECT_EQ(pacer.pictureNumber(), 7);
    EXPECT_EQ(pacer.nextDueNs(), 9100 * kMs);
}

TEST(SkippingFramePacer, TheEndIsWhereLifeWas) {
    FramePacer pacer(10, 0, Overload::Skip);
    pacer.begin(0);
    pacer.stop(5000 * kMs);
    EXPECT_EQ(pacer.pictureNumber(), 0);  // nothing came: no film
    FramePacer late(10, 0, Overload::Skip);
    late.begin(0);
    late.pictureDue(0);
    late.pictureWritten();
    late.stop(1050 * kMs);
    EXPECT_EQ(late.pictureNumber(), 10);
}

}  // namespace
}  // namespace pelora
