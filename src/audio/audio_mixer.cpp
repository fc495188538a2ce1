#include "audio/audio_mixer.h"

#include <sys/epoll.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"

namespace pelora {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr double kNsPerSecond = 1e9;
// A device that is so far behind the others is silent. Longer than a portion of 8192 frames, the
// longest there are, and shorter than what the pacer and the end of a recording wait for.
constexpr int64_t kSilentAfterNs = 180 * kNsPerMs;
// A longer silence of all devices isn't mixed as silent frames: the pacer sees by the times what is
// missing, and fills it.
constexpr int64_t kMostSilenceNs = 1000 * kNsPerMs;
constexpr const char* kOneFormat = "AudioMixer requires devices of one rate and number of channels";

int16_t saturated(float sum) {
    constexpr float kLeast = std::numeric_limits<int16_t>::min();
    constexpr float kLargest = std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(std::lrintf(std::clamp(sum, kLeast, kLargest)));
}

}  // namespace

AudioMixer::AudioMixer(std::vector<Input> inputs) {
    for (Input& input : inputs) {
        members_.push_back({std::move(input), nullptr});
    }
}

AudioMixer::~AudioMixer() = default;

void AudioMixer::start(const std::atomic<bool>* interrupted) {
    lostFrames_ = 0;
    try {
        events_.reset(epoll_create1(EPOLL_CLOEXEC));
        if (!events_) {
            throwContractError("epoll_create1 failed for audio mixer");
        }
        for (Member& member : members_) {
            IAudioSource& source = *member.input.source;
            const bool first = &member == &members_.front();
            if (!first) {
                source.askForRate(sampleRate_);
            }
            linuxDebugLog("AudioMixer.start: " + member.input.name);
            source.start(interrupted);
            if (first) {
                sampleRate_ = source.sampleRate();
                channelCount_ = source.channelCount();
            }
            requireFormat(source);
            member.lane =
                std::make_unique<AudioLane>(sampleRate_, channelCount_, member.input.gainDb);
            watch(member);
        }
        // What the first ones heard while the last was waited for, which may have gaps.
        for (const Member& member : members_) {
            member.input.source->pump();
            member.input.source->drop(member.input.source->availableFrames());
        }
    } catch (...) {
        stop();
        throw;
    }
}

void AudioMixer::watch(const Member& member) {
    const int descriptor = member.input.source->eventDescriptor();
    if (descriptor >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        if (epoll_ctl(events_.get(), EPOLL_CTL_ADD, descriptor, &event) < 0) {
            throwContractError("epoll_ctl failed for audio mixer");
        }
    }
}

void AudioMixer::requireFormat(const IAudioSource& source) const {
    if (sampleRate_ < 1 || channelCount_ < 1 || source.sampleRate() != sampleRate_ ||
        source.channelCount() != channelCount_) {
        throwContractError(kOneFormat);
    }
}

void AudioMixer::stop() {
    for (Member& member : members_) {
        member.input.source->stop();
        if (member.lane) {
            lostFrames_ += member.lane->lostFrames();
            member.lane.reset();
        }
    }
    events_.reset();
    mixed_.clear();
    everMixed_ = false;
    nextNs_ = 0;
    newestHeardNs_ = 0;
    lastFailure_ = nullptr;
}

void AudioMixer::pump() {
    for (Member& member : members_) {
        if (member.lane) {
            takeIn(member);
        }
    }
    const bool alive = std::any_of(members_.begin(), members_.end(),
                                   [](const Member& member) { return member.lane != nullptr; });
    if (!alive && lastFailure_) {
        std::rethrow_exception(lastFailure_);
    }
    leaveLaggards();
    placeSettled();
    mixReady();
}

void AudioMixer::takeIn(Member& member) {
    IAudioSource& source = *member.input.source;
    try {
        source.pump();
        requireFormat(source);
    } catch (const std::exception& error) {
        linuxDebugLog("AudioMixer: " + member.input.name +
                      " failed, silence follows: " + error.what());
        lastFailure_ = std::current_exception();
        lose(member);
        return;
    }
    const int64_t frames = source.availableFrames();
    if (frames < 1) {
        return;
    }
    delivered_.resize(static_cast<size_t>(frames) * static_cast<size_t>(channelCount_));
    source.take(frames, delivered_.data());
    AudioLane& lane = *member.lane;
    if (source.newestHeardNs() - lane.newestHeardNs() >
        kMostSilenceNs + lengthNs(static_cast<double>(frames))) {
        // It was silent for long, and no other device delivered meanwhile by whose time it would
        // have been seen to fall behind.
        lane.leave();
    }
    lane.append(delivered_.data(), frames, source.newestHeardNs());
    newestHeardNs_ = std::max(newestHeardNs_, lane.newestHeardNs());
    if (lane.placed()) {
        const double earlier = lane.compare(placeOf(lane.newestHeardNs()), &lane == leader());
        nextNs_ -= lengthNs(earlier);
    }
}

void AudioMixer::lose(Member& member) {
    lostFrames_ += member.lane->lostFrames();
    member.lane.reset();
    const int descriptor = member.input.source->eventDescriptor();
    if (descriptor >= 0) {
        epoll_ctl(events_.get(), EPOLL_CTL_DEL, descriptor, nullptr);
    }
    member.input.source->stop();
}

const AudioLane* AudioMixer::leader() const {
    for (const Member& member : members_) {
        if (member.lane && member.lane->placed()) {
            return member.lane.get();
        }
    }
    return nullptr;
}

double AudioMixer::placeOf(int64_t heardNs) const {
    return static_cast<double>(heardNs - nextNs_) * sampleRate_ / kNsPerSecond;
}

int64_t AudioMixer::lengthNs(double frames) const {
    return std::llround(frames * kNsPerSecond / sampleRate_);
}

// Nobody waits for one whose sound is far behind, by its time or because it doesn't come.
void AudioMixer::leaveLaggards() {
    int64_t most = 0;
    for (const Member& member : members_) {
        if (member.lane && member.lane->placed()) {
            most = std::max(most, member.lane->readyFrames());
        }
    }
    for (Member& member : members_) {
        if (!member.lane) {
            continue;
        }
        AudioLane& lane = *member.lane;
        const bool behind = lane.newestHeardNs() < newestHeardNs_ - kSilentAfterNs;
        const bool holdsUp = lane.placed() && most - lane.readyFrames() > sampleRate_ / 2;
        if (lane.placed() && (behind || holdsUp)) {
            linuxDebugLog("AudioMixer: " + member.input.name + " fell behind, silence follows");
            lane.leave();
        } else if (lane.settled() && behind) {
            lane.leave();
        }
    }
}

void AudioMixer::placeSettled() {
    if (leader() == nullptr) {
        if (!begins()) {
            return;
        }
        beginAgain();
    }
    for (Member& member : members_) {
        if (member.lane && member.lane->settled() && !member.lane->placed()) {
            member.lane->place(placeOf(member.lane->newestHeardNs()));
        }
    }
}

// Whether mixing can begin: the sound of one device at least can be placed, and so can that of all
// others, or they were waited for long enough.
bool AudioMixer::begins() const {
    bool any = false;
    bool all = true;
    bool waitedForLong = false;
    for (const Member& member : members_) {
        if (member.lane && member.lane->settled()) {
            any = true;
            waitedForLong =
                waitedForLong || newestHeardNs_ - member.lane->settledNs() > kSilentAfterNs;
        } else if (member.lane) {
            all = false;
        }
    }
    return any && (all || waitedForLong);
}

// Where the oldest sound that waits begins, but never before what is mixed already.
void AudioMixer::beginAgain() {
    int64_t beginNs = std::numeric_limits<int64_t>::max();
    for (const Member& member : members_) {
        if (member.lane && member.lane->settled()) {
            beginNs =
                std::min(beginNs, member.lane->newestHeardNs() -
                                      lengthNs(static_cast<double>(member.lane->queuedFrames())));
        }
    }
    if (nextNs_ == 0 || beginNs > nextNs_ + kMostSilenceNs) {
        nextNs_ = beginNs;
    }
}

void AudioMixer::mixReady() {
    int64_t frames = std::numeric_limits<int64_t>::max();
    for (const Member& member : members_) {
        if (member.lane && member.lane->placed()) {
            frames = std::min(frames, member.lane->readyFrames());
        }
    }
    if (frames < 1 || leader() == nullptr) {
        return;
    }
    const auto samples = static_cast<size_t>(frames) * static_cast<size_t>(channelCount_);
    sums_.assign(samples, 0);
    for (const Member& member : members_) {
        if (member.lane && member.lane->placed()) {
            member.lane->mixInto(sums_.data(), frames);
        }
    }
    mixed_.reserveFor(samples);
    for (const float sum : sums_) {
        mixed_.append(saturated(sum));
    }
    nextNs_ += lengthNs(static_cast<double>(frames));
    everMixed_ = true;
}

int64_t AudioMixer::availableFrames() const {
    return channelCount_ < 1 ? 0 : static_cast<int64_t>(mixed_.size()) / channelCount_;
}

int64_t AudioMixer::newestHeardNs() const {
    return everMixed_ ? nextNs_ : 0;
}

void AudioMixer::take(int64_t frames, int16_t* out) {
    mixed_.takeFront(out, static_cast<size_t>(frames * channelCount_));
}

void AudioMixer::drop(int64_t frames) {
    mixed_.dropFront(static_cast<size_t>(frames * channelCount_));
}

int64_t AudioMixer::lostFrames() const {
    int64_t lost = lostFrames_;
    for (const Member& member : members_) {
        lost += member.lane ? member.lane->lostFrames() : 0;
    }
    return lost;
}

std::unique_ptr<IAudioSource> openSound(const std::vector<AudioInputOption>& inputs,
                                        const AudioSourceFactory& openAudio) {
    if (inputs.empty()) {
        return nullptr;
    }
    if (inputs.size() == 1 && inputs.front().gainDb == 0) {
        return openAudio(inputs.front().path);
    }
    std::vector<AudioMixer::Input> opened;
    opened.reserve(inputs.size());
    for (const AudioInputOption& input : inputs) {
        opened.push_back({openAudio(input.path), input.gainDb, input.path});
    }
    return std::make_unique<AudioMixer>(std::move(opened));
}

}  // namespace pelora
