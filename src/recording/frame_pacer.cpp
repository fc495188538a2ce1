#include "recording/frame_pacer.h"

#include <algorithm>
#include <cmath>

namespace pelora {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr double kNsPerSecond = 1e9;
// A device that has delivered nothing for so long is silent. With the picture at which that is seen
// the file's sound is at most 341 ms behind at 30 pictures a second; that is what the queue between
// a device and us holds, and no portion is that long.
constexpr int64_t kStarvedAfterNs = 300 * kNsPerMs;
// Pictures that are late follow back to back, and their sound waits for them. What piles up beyond
// this is given up, as otherwise the sound, and the memory it takes, would be ever further behind.
constexpr int64_t kMostLateNs = 2000 * kNsPerMs;
// Load alone makes no picture so late: its source was stuck, and gave it at the end of that.
constexpr int64_t kStuckNs = 250 * kNsPerMs;
// Sound that is off by more was lost, or comes from nowhere: it is mended at once. What is less is
// the clocks' drift, a device's portions or our own lateness: the schedule is steered.
constexpr int64_t kMostOffMs = 40;
// Each picture smooths the error by an eighth and takes back a sixteenth of it.
constexpr double kSmoothing = 1.0 / 8;
constexpr double kGain = 1.0 / 16;
constexpr double kMostSteering = 1.0 / 50;  // of an interval

}  // namespace

FramePacer::FramePacer(int fps, int audioRate, Overload overload)
    : fps_(fps),
      rate_(std::max(audioRate, 0)),
      skips_(overload == Overload::Skip),
      intervalNs_(rate_ > 0 || skips_ ? std::max<int64_t>(1000 * kNsPerMs / fps, 1)
                                      : 1000 / fps * kNsPerMs) {}

void FramePacer::begin(int64_t nowNs) {
    dueNs_ = nowNs;
    deliveredNs_ = nowNs;
}

void FramePacer::pictureDue(int64_t nowNs) {
    leaveOutOverdue(nowNs);
    const int64_t lateNs = nowNs - dueNs_;
    statistics_.worstLateMs = std::max(statistics_.worstLateMs, lateNs / kNsPerMs);
    if (lateNs > std::max(intervalNs_, kNsPerMs)) {
        ++statistics_.latePictures;
    }
    if (rate_ > 0 && lateNs > kMostLateNs) {
        dueNs_ = nowNs;
        statistics_.soundDroppedMs += lateNs / kNsPerMs;
        aligned_ = false;
    }
}

void FramePacer::pictureTaken(int64_t nowNs) {
    if (nowNs - dueNs_ > kStuckNs) {
        leaveOutOverdue(nowNs);
    }
}

// The sound that belongs beside them stays, and so does its place: both the count and the due time
// move.
void FramePacer::leaveOutOverdue(int64_t nowNs) {
    if (skips_ && pictureNumber() > 0 && nowNs > dueNs_) {
        const int64_t overdue = (nowNs - dueNs_) / intervalNs_;
        statistics_.skippedPictures += overdue;
        dueNs_ += overdue * intervalNs_;
    }
}

void FramePacer::pictureSkipped() {
    ++statistics_.skippedPictures;
    dueNs_ += intervalNs_;
}

void FramePacer::pictureWritten() {
    ++statistics_.pictures;
    dueNs_ += intervalNs_ - steer();
}

void FramePacer::pause(int64_t nowNs) {
    if (!paused_) {
        leaveOutOverdue(nowNs);
        limit_ = audibleUntil(nowNs);
        paused_ = true;
    }
}

void FramePacer::resume(int64_t nowNs) {
    paused_ = false;
    aligned_ = false;
    leftOutBeforeNs_ = nowNs;
    dueNs_ = nowNs + intervalNs_;
}

void FramePacer::stop(int64_t nowNs) {
    if (!paused_) {
        leaveOutOverdue(nowNs);
        limit_ = audibleUntil(nowNs);
    }
    stopped_ = true;
}

// The place in the file up to which the sound that was heard until now goes.
int64_t FramePacer::audibleUntil(int64_t nowNs) const {
    if (!aligned_) {
        return written_;
    }
    return std::clamp(static_cast<int64_t>(std::floor(positionAt(nowNs))), written_,
                      std::max(written_, owedBy(pictureNumber())));
}

bool FramePacer::awaitsSound() const {
    return rate_ > 0 && written_ < limit_ && !starved_;
}

SoundStep FramePacer::padTail() {
    return silence(std::max<int64_t>(owedBy(pictureNumber()) - written_, 0));
}

int64_t FramePacer::owedBy(int64_t pictures) const {
    return pictures * rate_ / fps_;
}

double FramePacer::framesIn(int64_t ns) const {
    return static_cast<double>(ns) * rate_ / kNsPerSecond;
}

// Where in the file what is heard at that time belongs.
double FramePacer::positionAt(int64_t ns) const {
    const double slice = static_cast<double>(rate_) / fps_;
    return (static_cast<double>(pictureNumber()) + 0.5) * slice + framesIn(ns - dueNs_);
}

// Where in the file the newest frame comes to lie.
double FramePacer::endOfQueue() const {
    return static_cast<double>(written_ + gap_ + queued_ - excess_);
}

void FramePacer::heard(int64_t queuedFrames, int64_t newestHeardNs, int64_t nowNs) {
    const bool delivered = queuedFrames > queued_;
    queued_ = queuedFrames;
    if (delivered) {
        newestHeardNs_ = newestHeardNs;
        deliveredNs_ = nowNs;
        everHeard_ = true;
        // Where it goes on after an interruption is told by the time alone.
        aligned_ = aligned_ && !starved_;
        starved_ = false;
    } else if (nowNs - deliveredNs_ > kStarvedAfterNs) {
        starved_ = true;
    }
    if (paused_ || stopped_ || starved_ || !everHeard_) {
        return;
    }
    if (!aligned_) {
        align();
    } else if (delivered) {
        compare();
    }
}

// Lays the queue's end where the time at which it was heard belongs. Nothing that was heard before
// the end of a pause comes in: what is missing then is silence.
void FramePacer::align() {
    const auto wanted = static_cast<int64_t>(
        std::llround(positionAt(newestHeardNs_) - static_cast<double>(written_)));
    int64_t kept = std::min(wanted, queued_);
    if (leftOutBeforeNs_ != INT64_MIN) {
        kept = std::min(kept, static_cast<int64_t>(framesIn(newestHeardNs_ - leftOutBeforeNs_)));
    }
    excess_ = queued_ - kept;
    gap_ = wanted - kept;
    gapAfter_ = 0;
    error_ = 0;
    smoothError_ = 0;
    suspicious_ = false;
    aligned_ = true;
}

// One delivery that seems far off may be a time that was read while a portion was under way; the
// second is the truth.
void FramePacer::compare() {
    const double error = endOfQueue() - positionAt(newestHeardNs_);
    if (std::fabs(error) <= framesIn(kMostOffMs * kNsPerMs)) {
        error_ = error;
        suspicious_ = false;
    } else if (!suspicious_) {
        suspicious_ = true;
        suspectAfter_ = queued_;
    } else {
        correct(error);
    }
}

void FramePacer::correct(double errorFrames) {
    const auto frames = static_cast<int64_t>(std::llround(std::fabs(errorFrames)));
    if (errorFrames > 0) {
        excess_ += frames;
    } else {
        // What was lost was lost before the last delivery.
        gapAfter_ = gap_ > 0 ? gapAfter_ : suspectAfter_;
        gap_ += frames;
    }
    statistics_.soundDroppedMs += frames * 1000 / rate_;
    error_ = 0;
    smoothError_ = 0;
    suspicious_ = false;
}

// By how many nanoseconds the next picture comes earlier, so that the schedule stays with the
// device: in small steps, which nobody sees.
int64_t FramePacer::steer() {
    if (rate_ == 0 || !aligned_) {
        return 0;
    }
    const double most = kMostSteering * rate_ / fps_;
    smoothError_ += kSmoothing * (error_ - smoothError_);
    const double step = std::clamp(kGain * smoothError_, -most, most);
    error_ -= step;
    smoothError_ -= step;
    return std::llround(step * kNsPerSecond / rate_);
}

// Slice by slice, each as soon as it is whole; where the sound ends, as it comes.
SoundStep FramePacer::nextSound() {
    if (rate_ == 0) {
        return {};
    }
    if (excess_ > 0 && queued_ > 0) {
        return drop(std::min(excess_, queued_));
    }
    const bool ends = paused_ || stopped_;
    if (ends && written_ >= limit_) {
        return drop(queued_);
    }
    const int64_t owed = ends ? limit_ : owedBy(pictureNumber());
    if (written_ >= owed || (!aligned_ && !starved_)) {
        return {};
    }
    const int64_t wanted = std::min(endOfSlice(), owed) - written_;
    if (!ends && !starved_ && queued_ + gap_ < wanted) {
        return {};
    }
    if (gap_ > 0 && gapAfter_ == 0) {
        const int64_t frames = std::min(gap_, wanted);
        gap_ -= frames;
        return silence(frames);
    }
    const int64_t ready = gap_ > 0 ? std::min(gapAfter_, queued_) : queued_;
    if (ready > 0) {
        return take(std::min(ready, wanted));
    }
    return starved_ ? silence(wanted) : SoundStep{};
}

// Of the slice that is written next, or in part.
int64_t FramePacer::endOfSlice() const {
    int64_t pictures = written_ * fps_ / rate_;
    while (owedBy(pictures) <= written_) {
        ++pictures;
    }
    return owedBy(pictures);
}

SoundStep FramePacer::take(int64_t frames) {
    written_ += frames;
    leaveQueue(frames);
    return {SoundStep::Kind::kTake, frames};
}

SoundStep FramePacer::silence(int64_t frames) {
    written_ += frames;
    return {SoundStep::Kind::kSilence, frames};
}

SoundStep FramePacer::drop(int64_t frames) {
    excess_ -= std::min(excess_, frames);
    leaveQueue(frames);
    return {SoundStep::Kind::kDrop, frames};
}

void FramePacer::leaveQueue(int64_t frames) {
    queued_ -= frames;
    gapAfter_ -= std::min(gapAfter_, frames);
    suspectAfter_ -= std::min(suspectAfter_, frames);
}

}  // namespace pelora
