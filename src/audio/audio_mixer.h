// Several devices as one sound.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_lane.h"
#include "audio/audio_sample_queue.h"
#include "audio/audio_source.h"
#include "base/unique_fd.h"
#include "session/recording_options.h"

namespace pelora {

// Adds its devices up, frame by frame as they were heard, each as loud as it was asked for; sums
// that are too large are cut off. Its rate and channels are the first device's: the others are
// asked for that rate.
//
// Its time is that of the first device that delivers. Each is waited for, but one that stays more
// than 180 ms behind the others, which is longer than any portion, is silent until it delivers
// again; so is, for good, one that fails or changes its format. When the last one fails, pump()
// throws what it threw.
class AudioMixer : public IAudioSource {
  public:
    struct Input {
        std::unique_ptr<IAudioSource> source;
        double gainDb = 0;
        std::string name;  // for the log
    };

    // At least one.
    explicit AudioMixer(std::vector<Input> inputs);
    ~AudioMixer() override;
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // Starts one after the other; throws what the first that doesn't start throws, with all of them
    // stopped, "AudioMixer requires devices of one rate and number of channels", or what fails of
    // epoll_create1(2) and epoll_ctl(2).
    void start(const std::atomic<bool>* interrupted) override;
    int eventDescriptor() const override { return events_.get(); }
    void pump() override;
    int64_t availableFrames() const override;
    int64_t newestHeardNs() const override;
    void take(int64_t frames, int16_t* out) override;
    void drop(int64_t frames) override;
    // Since start(), also after stop().
    int64_t lostFrames() const override;
    void stop() override;
    int sampleRate() const override { return sampleRate_; }
    int channelCount() const override { return channelCount_; }

  private:
    // One device; `lane` from start() to stop(), and not after it failed.
    struct Member {
        Input input;
        std::unique_ptr<AudioLane> lane;
    };

    void watch(const Member& member);
    void takeIn(Member& member);
    void requireFormat(const IAudioSource& source) const;
    void lose(Member& member);
    void leaveLaggards();
    void placeSettled();
    bool begins() const;
    void beginAgain();
    void mixReady();
    double placeOf(int64_t heardNs) const;
    int64_t lengthNs(double frames) const;
    const AudioLane* leader() const;

    std::vector<Member> members_;
    UniqueFd events_;  // readable while one of the devices' is
    int sampleRate_ = 48000;
    int channelCount_ = 2;
    std::vector<int16_t> delivered_;  // kept from delivery to delivery
    std::vector<float> sums_;         // likewise
    AudioSampleQueue mixed_;
    bool everMixed_ = false;
    int64_t nextNs_ = 0;         // when the frame that is mixed next was heard; 0: nothing is mixed
    int64_t newestHeardNs_ = 0;  // of all devices
    int64_t lostFrames_ = 0;     // of lanes that are no more
    std::exception_ptr lastFailure_;
};

// What records these devices: nothing for none, the device itself for one whose level stays, else a
// mixer. `openAudio` is called for each; throws what it throws.
std::unique_ptr<IAudioSource> openSound(const std::vector<AudioInputOption>& inputs,
                                        const AudioSourceFactory& openAudio);

}  // namespace pelora
