#include "audio/audio_lane.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "audio/sinc_table.h"

namespace pelora {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr double kNsPerSecond = 1e9;
// Two deliveries whose times agree so well are believed.
constexpr int64_t kAgreementNs = 3 * kNsPerMs;
constexpr int kMostUnsettled = 5;
// What two devices may be apart. The clocks' drift is taken back long before: what is off by more
// was lost. A time that was read while a portion was under way seems off by that portion, once;
// what is far off, by more than a portion, is the truth when it is seen again.
constexpr int64_t kMostOffNs = 10 * kNsPerMs;
constexpr int kSeenOften = 6;
constexpr int64_t kFarOffNs = 40 * kNsPerMs;
constexpr int kSeenAgain = 2;
// Each delivery smooths the error by an eighth; the mix's time takes a sixteenth of the leader's.
constexpr double kSmoothing = 1.0 / 8;
constexpr double kLeading = 1.0 / 16;
// An error of less is left alone, so that devices with one clock are mixed as they are; what is
// beyond it is taken back within a second, or so fast that the pitch changes by 1/200 at most.
constexpr int64_t kLeftAloneNs = kNsPerMs / 2;
constexpr double kMostFaster = 1.0 / 200;
// Rounding may ask for one frame more than calculated.
constexpr double kLookAhead = SincTable::kAfter + 2;

}  // namespace

AudioLane::AudioLane(int sampleRate, int channelCount, double gainDb)
    : sampleRate_(sampleRate),
      factor_(static_cast<float>(std::pow(10, gainDb / 20))),
      planes_(static_cast<size_t>(std::max(channelCount, 1))) {
    leave();
}

void AudioLane::leave() {
    for (std::vector<float>& plane : planes_) {
        plane.assign(SincTable::kBefore, 0);
    }
    next_ = SincTable::kBefore;
    phase_ = 0;
    step_ = 1;
    placed_ = false;
    settled_ = false;
    deliveries_ = 0;
    received_ = 0;
    gap_ = 0;
    gapAfter_ = 0;
    excess_ = 0;
    smoothError_ = 0;
    suspicions_ = 0;
}

void AudioLane::append(const int16_t* interleaved, int64_t frames, int64_t newestHeardNs) {
    const size_t channels = planes_.size();
    const auto count = static_cast<size_t>(frames);
    for (size_t channel = 0; channel < channels; ++channel) {
        std::vector<float>& plane = planes_[channel];
        const size_t before = plane.size();
        plane.resize(before + count);
        for (size_t i = 0; i < count; ++i) {
            plane[before + i] = static_cast<float>(interleaved[i * channels + channel]);
        }
    }
    newestHeardNs_ = newestHeardNs;
    received_ += frames;
    skip(std::min(excess_, queuedFrames()));
    if (!placed_) {
        settle();
    }
}

void AudioLane::settle() {
    const auto lengthNs =
        static_cast<int64_t>(static_cast<double>(received_) * kNsPerSecond / sampleRate_);
    const int64_t offsetNs = newestHeardNs_ - lengthNs;
    ++deliveries_;
    const bool agrees = deliveries_ > 1 && std::abs(offsetNs - lastOffsetNs_) <= kAgreementNs;
    if (!settled_ && (agrees || deliveries_ >= kMostUnsettled)) {
        settled_ = true;
        settledNs_ = newestHeardNs_;
    }
    lastOffsetNs_ = offsetNs;
}

int64_t AudioLane::queuedFrames() const {
    return static_cast<int64_t>(planes_.front().size() - next_);
}

double AudioLane::framesIn(int64_t ns) const {
    return static_cast<double>(ns) * sampleRate_ / kNsPerSecond;
}

void AudioLane::place(double end) {
    const int64_t wanted = std::llround(end);
    const int64_t kept = std::clamp<int64_t>(wanted, 0, queuedFrames());
    leaveQueue(queuedFrames() - kept);
    gap_ = std::max<int64_t>(wanted - kept, 0);
    gapAfter_ = 0;
    excess_ = std::max<int64_t>(-wanted, 0);
    placed_ = true;
}

double AudioLane::compare(double end, bool leads) {
    const double error = static_cast<double>(gap_ + queuedFrames() - excess_) - phase_ - end;
    if (std::fabs(error) <= framesIn(kMostOffNs)) {
        suspicions_ = 0;
        return readFaster(error, leads);
    }
    if (suspicions_ == 0) {
        suspectAfter_ = queuedFrames();
    }
    ++suspicions_;
    if (suspicions_ >= (std::fabs(error) > framesIn(kFarOffNs) ? kSeenAgain : kSeenOften)) {
        correct(error);
    }
    return 0;
}

double AudioLane::readFaster(double error, bool leads) {
    smoothError_ += kSmoothing * (error - smoothError_);
    if (leads) {
        step_ = 1;
        const double earlier = kLeading * smoothError_;
        smoothError_ -= earlier;
        return earlier;
    }
    const double beyond = std::max(std::fabs(smoothError_) - framesIn(kLeftAloneNs), 0.0);
    const double faster = std::min(beyond / sampleRate_, kMostFaster);
    step_ = 1 + std::copysign(faster, smoothError_);
    return 0;
}

void AudioLane::correct(double error) {
    const auto frames = static_cast<int64_t>(std::llround(std::fabs(error)));
    if (error > 0) {
        const int64_t unsaid = std::min(gap_, frames);
        gap_ -= unsaid;
        excess_ += frames - unsaid;
        skip(std::min(excess_, queuedFrames()));
    } else {
        const int64_t unsaid = std::min(excess_, frames);
        excess_ -= unsaid;
        // What was lost was lost before the last deliveries.
        gapAfter_ = gap_ > 0 ? gapAfter_ : suspectAfter_;
        gap_ += frames - unsaid;
    }
    lostFrames_ += frames;
    smoothError_ = 0;
    suspicions_ = 0;
}

void AudioLane::skip(int64_t frames) {
    excess_ -= frames;
    leaveQueue(frames);
}

void AudioLane::leaveQueue(int64_t frames) {
    next_ += static_cast<size_t>(frames);
    gapAfter_ -= std::min(gapAfter_, frames);
    suspectAfter_ -= std::min(suspectAfter_, frames);
    const size_t spent = next_ - SincTable::kBefore;
    if (spent > planes_.front().size() / 2) {
        for (std::vector<float>& plane : planes_) {
            plane.erase(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(spent));
        }
        next_ = SincTable::kBefore;
    }
}

// How many frames of the mix the queue is good for, without the gap.
int64_t AudioLane::playable() const {
    if (excess_ > 0) {
        return 0;
    }
    if (phase_ == 0 && step_ == 1) {
        return queuedFrames();
    }
    const double usable = static_cast<double>(queuedFrames()) - kLookAhead - phase_;
    return usable < 0 ? 0 : static_cast<int64_t>(usable / step_);
}

int64_t AudioLane::readyFrames() const {
    const int64_t frames = playable();
    return gap_ > 0 && frames >= gapAfter_ ? frames + gap_ : frames;
}

void AudioLane::mixInto(float* sums, int64_t frames) {
    while (frames > 0) {
        int64_t now = frames;
        if (gap_ > 0 && gapAfter_ == 0) {
            now = std::min(frames, gap_);
            gap_ -= now;
        } else {
            if (gap_ > 0) {
                const double before = static_cast<double>(gapAfter_) / step_;
                now = std::clamp<int64_t>(static_cast<int64_t>(before), 1, frames);
            }
            play(sums, now);
        }
        sums += now * static_cast<int64_t>(planes_.size());
        frames -= now;
    }
}

void AudioLane::play(float* sums, int64_t frames) {
    if (phase_ != 0 || step_ != 1) {
        playBetween(sums, frames);
        return;
    }
    const size_t channels = planes_.size();
    const auto count = static_cast<size_t>(frames);
    for (size_t channel = 0; channel < channels; ++channel) {
        const float* plane = planes_[channel].data() + next_;
        for (size_t i = 0; i < count; ++i) {
            sums[i * channels + channel] += factor_ * plane[i];
        }
    }
    leaveQueue(frames);
}

void AudioLane::playBetween(float* sums, int64_t frames) {
    const SincTable& table = SincTable::instance();
    size_t first = next_ - SincTable::kBefore;
    for (int64_t i = 0; i < frames; ++i) {
        const SincTable::Weights weights = table.weightsAt(phase_);
        for (const std::vector<float>& plane : planes_) {
            *sums++ += factor_ * SincTable::valueOf(weights, plane.data() + first);
        }
        const double place = phase_ + step_;
        const double whole = std::floor(place);
        phase_ = place - whole;
        first += static_cast<size_t>(whole);
    }
    leaveQueue(static_cast<int64_t>(first + SincTable::kBefore - next_));
}

}  // namespace pelora
