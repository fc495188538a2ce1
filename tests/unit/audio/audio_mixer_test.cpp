// Devices of a simulated world, which has a time of its own, and what the mixer makes of them.
#include "audio/audio_mixer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/contract_error.h"
#include "base/unique_fd.h"
#include "rig/expect_message.h"

namespace pelora {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSecond = 1000 * kMs;

// One device: it hears `heard(ns)` of the world by a clock of its own.
struct Device {
    std::function<int16_t(int64_t ns)> heard = [](int64_t) { return int16_t{0}; };
    int rate = 8000;
    int channels = 1;
    int portion = 64;
    double partsPerMillion = 0;  // by which its clock is too fast
    bool silent = false;         // delivers nothing, and what it hears is lost
    bool deaf = false;           // what it hears is lost, but its times go on
    int64_t seemsLaterNs = 0;    // added to the times that it tells
    std::string startError;
    std::function<void()> onPump;
    UniqueFd event;

    int askedRate = 0;
    bool started = false;
    bool stopped = false;
    double frames = 0;     // that it heard, by its clock
    int64_t portions = 0;  // that it delivered
    std::vector<int16_t> queue;
    int64_t newestNs = 0;

    void live(int64_t nowNs, int64_t stepNs) {
        frames += static_cast<double>(stepNs) * rate * (1 + partsPerMillion / 1e6) / 1e9;
        const double perFrameNs = 1e9 / (rate * (1 + partsPerMillion / 1e6));
        while (frames >= static_cast<double>((portions + 1) * portion)) {
            const double behind = frames - static_cast<double>((portions + 1) * portion);
            const int64_t endNs = nowNs - std::llround(behind * perFrameNs);
            ++portions;
            if (silent) {
                continue;
            }
            newestNs = endNs + seemsLaterNs;
            for (int i = 0; i < portion && !deaf; ++i) {
                const auto at = endNs - std::llround((portion - i) * perFrameNs);
                queue.insert(queue.end(), static_cast<size_t>(channels), heard(at));
            }
        }
    }
};

class SimulatedSource : public IAudioSource {
  public:
    explicit SimulatedSource(std::shared_ptr<Device> device) : device_(std::move(device)) {}

    void askForRate(int sampleRate) override { device_->askedRate = sampleRate; }
    void start(const std::atomic<bool>* /*interrupted*/) override {
        if (!device_->startError.empty()) {
            throwContractError(device_->startError);
        }
        device_->started = true;
    }
    int eventDescriptor() const override { return device_->event.get(); }
    void pump() override {
        if (device_->onPump) {
            device_->onPump();
        }
        taken_.insert(taken_.end(), device_->queue.begin(), device_->queue.end());
        device_->queue.clear();
    }
    int64_t availableFrames() const override {
        return static_cast<int64_t>(taken_.size()) / device_->channels;
    }
    int64_t newestHeardNs() const override { return device_->newestNs; }
    void take(int64_t frames, int16_t* out) override {
        const auto count = frames * device_->channels;
        std::copy_n(taken_.begin(), count, out);
        drop(frames);
    }
    void drop(int64_t frames) override {
        taken_.erase(taken_.begin(), taken_.begin() + frames * device_->channels);
    }
    void stop() override { device_->stopped = true; }
    int sampleRate() const override { return device_->rate; }
    int channelCount() const override { return device_->channels; }

  private:
    const std::shared_ptr<Device> device_;
    std::vector<int16_t> taken_;
};

std::function<int16_t(int64_t)> always(int16_t value) {
    return [value](int64_t) { return value; };
}

std::function<int16_t(int64_t)> tone(double hertz, double amplitude) {
    return [=](int64_t ns) {
        return static_cast<int16_t>(std::lround(
            amplitude * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(ns) / 1e9)));
    };
}

// 5 ms, each second, beginning so long behind it.
std::function<int16_t(int64_t)> beeps(int64_t behindNs, int16_t value) {
    return [=](int64_t ns) {
        const int64_t at = (ns % kSecond + kSecond - behindNs) % kSecond;
        return at < 5 * kMs ? value : int16_t{0};
    };
}

class AudioMixerTest : public testing::Test {
  protected:
    std::shared_ptr<Device> add(std::function<int16_t(int64_t)> heard, double gainDb = 0) {
        devices_.push_back(std::make_shared<Device>());
        devices_.back()->heard = std::move(heard);
        gains_.push_back(gainDb);
        return devices_.back();
    }
    AudioMixer& mixer() {
        if (!mixer_) {
            std::vector<AudioMixer::Input> inputs;
            for (size_t i = 0; i < devices_.size(); ++i) {
                inputs.push_back({std::make_unique<SimulatedSource>(devices_[i]), gains_[i],
                                  "device " + std::to_string(i)});
            }
            mixer_ = std::make_unique<AudioMixer>(std::move(inputs));
        }
        return *mixer_;
    }
    void start() { mixer().start(nullptr); }
    // Goes on by so much, looks every so often, and keeps what was mixed.
    void live(int64_t ns, int64_t pumpEveryNs = kMs) {
        for (const int64_t until = nowNs_ + ns; nowNs_ < until;) {
            nowNs_ += kMs;
            for (const auto& device : devices_) {
                device->live(nowNs_, kMs);
            }
            if (nowNs_ % pumpEveryNs == 0) {
                mixer().pump();
                const int64_t frames = mixer().availableFrames();
                std::vector<int16_t> slice(static_cast<size_t>(frames * mixer().channelCount()));
                mixer().take(frames, slice.data());
                heard_.insert(heard_.end(), slice.begin(), slice.end());
                times_.emplace_back(heard_.size(), mixer().newestHeardNs());
            }
        }
    }
    // When this frame was heard, in milliseconds, as the mixer knew it when it mixed it.
    double heardMs(size_t frame) const {
        const auto next = std::lower_bound(
            times_.begin(), times_.end(), frame,
            [](const auto& known, size_t wanted) { return known.first <= wanted; });
        const auto behind = static_cast<double>(next->first - frame);
        return (static_cast<double>(next->second) - 1e9 * behind / devices_.front()->rate) / kMs;
    }
    // When stretches of at least this loudness begin, after a quiet of 50 ms.
    std::vector<double> onsets(int loudness) {
        const int rate = devices_.front()->rate;
        std::vector<double> found;
        int quiet = 0;
        for (size_t i = 0; i < heard_.size(); ++i, ++quiet) {
            if (std::abs(heard_[i]) >= loudness) {
                if (quiet > rate / 20) {
                    found.push_back(heardMs(i));
                }
                quiet = 0;
            }
        }
        return found;
    }

    std::vector<std::shared_ptr<Device>> devices_;
    std::vector<double> gains_;
    int64_t nowNs_ = 100 * kSecond;
    std::vector<int16_t> heard_;
    std::vector<std::pair<size_t, int64_t>> times_;

  private:
    std::unique_ptr<AudioMixer> mixer_;
};

TEST_F(AudioMixerTest, AddsItsDevicesUp) {
    add(always(1000));
    add(always(-30));
    add(always(7));
    start();
    live(kSecond);
    ASSERT_GT(heard_.size(), 7500u);
    EXPECT_EQ(std::count(heard_.begin() + 200, heard_.end(), 977),
              static_cast<ptrdiff_t>(heard_.size()) - 200);
}

TEST_F(AudioMixerTest, CutsOffWhatIsTooLarge) {
    add([](int64_t ns) {
        return static_cast<int16_t>(ns % kSecond < kSecond / 2 ? 30000 : -30000);
    });
    add([](int64_t ns) { return static_cast<int16_t>(ns % kSecond < kSecond / 2 ? 3000 : -3000); });
    start();
    live(kSecond);
    EXPECT_EQ(*std::max_element(heard_.begin(), heard_.end()), 32767);
    EXPECT_EQ(*std::min_element(heard_.begin(), heard_.end()), -32768);
}

TEST_F(AudioMixerTest, MakesEachAsLoudAsItWasAskedFor) {
    const struct {
        double gainDb;
        int16_t value;
        int16_t expected;
    } cases[] = {{0, 12345, 12345},  {20, 100, 1000},    {-20, 1000, 100},   {6.0205999, 700, 1400},
                 {-60, 32000, 32},   {60, 1, 1000},      {60, -40, -32768},  {60, 33, 32767},
                 {-60, -32768, -33}, {-6.0205999, 3, 2}, {0.5, -1000, -1059}};
    for (const auto& one : cases) {
        devices_.clear();
        gains_.clear();
        add(always(one.value), one.gainDb);
        std::vector<AudioMixer::Input> inputs;
        inputs.push_back({std::make_unique<SimulatedSource>(devices_[0]), one.gainDb, "device"});
        AudioMixer mixer(std::move(inputs));
        mixer.start(nullptr);
        for (int i = 0; i < 100; ++i) {
            nowNs_ += kMs;
            devices_[0]->live(nowNs_, kMs);
            mixer.pump();
        }
        std::vector<int16_t> out(1);
        ASSERT_GT(mixer.availableFrames(), 100);
        mixer.take(1, out.data());
        EXPECT_EQ(out[0], one.expected) << one.value << " by " << one.gainDb << " dB";
    }
}

TEST_F(AudioMixerTest, KeepsTheChannelsApart) {
    const auto first = add(always(100));
    const auto second = add(always(11));
    for (const auto& device : devices_) {
        device->channels = 2;
    }
    start();
    live(kSecond);
    EXPECT_EQ(mixer().channelCount(), 2);
    ASSERT_GT(heard_.size(), 15000u);
    EXPECT_EQ(heard_.size() % 2, 0u);
    EXPECT_EQ(heard_.back(), 111);
}

// Devices whose clocks are one are mixed as they are: each value is one that was heard.
TEST_F(AudioMixerTest, MixesDevicesOfOneClockFrameByFrame) {
    add(tone(440, 10000));
    add(tone(1000, 5000));
    devices_[1]->portion = 170;
    start();
    live(5 * kSecond);
    const auto first = tone(440, 10000);
    const auto second = tone(1000, 5000);
    const int64_t firstNs =
        mixer().newestHeardNs() - static_cast<int64_t>(heard_.size()) * kSecond / 8000;
    int wrong = 0;
    for (size_t i = 400; i < heard_.size(); ++i) {
        const int64_t at = firstNs + static_cast<int64_t>(i) * kSecond / 8000;
        // The times of the frames are whole but for a part of a frame.
        const int least = std::min({first(at - 62000), first(at), first(at + 62000)}) +
                          std::min({second(at - 62000), second(at), second(at + 62000)});
        const int most = std::max({first(at - 62000), first(at), first(at + 62000)}) +
                         std::max({second(at - 62000), second(at), second(at + 62000)});
        wrong += heard_[i] < least - 2 || heard_[i] > most + 2 ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(mixer().lostFrames(), 0);
}

TEST_F(AudioMixerTest, LaysTogetherWhatWasHeardTogetherWhateverThePortions) {
    for (const int portion : {16, 80, 333, 1360}) {
        SCOPED_TRACE(portion);
        devices_.clear();
        gains_.clear();
        heard_.clear();
        add(beeps(0, 1000));
        add(beeps(300 * kMs, 5000))->portion = portion;
        std::vector<AudioMixer::Input> inputs;
        for (const auto& device : devices_) {
            inputs.push_back({std::make_unique<SimulatedSource>(device), 0, "device"});
        }
        AudioMixer mixer(std::move(inputs));
        mixer.start(nullptr);
        for (int i = 0; i < 5000; ++i) {
            nowNs_ += kMs;
            for (const auto& device : devices_) {
                device->live(nowNs_, kMs);
            }
            mixer.pump();
        }
        std::vector<int16_t> all(static_cast<size_t>(mixer.availableFrames()));
        const int64_t firstNs =
            mixer.newestHeardNs() - static_cast<int64_t>(all.size()) * kSecond / 8000;
        mixer.take(mixer.availableFrames(), all.data());
        int seen = 0;
        for (size_t i = 1; i < all.size(); ++i) {
            if (all[i] > all[i - 1]) {
                const auto atMs =
                    static_cast<double>(firstNs + static_cast<int64_t>(i) * kSecond / 8000) / kMs;
                EXPECT_NEAR(std::fmod(atMs, 1000), all[i] == 5000 ? 300 : 0, 1.5) << i;
                ++seen;
            }
        }
        EXPECT_GE(seen, 8);
    }
}

class AudioMixerDrift : public AudioMixerTest,
                        public testing::WithParamInterface<std::pair<double, double>> {};

// In a minute these clocks come 18 to 30 ms apart.
TEST_P(AudioMixerDrift, StaysInStepWithEveryClock) {
    add(beeps(0, 1000))->partsPerMillion = GetParam().first;
    add(beeps(300 * kMs, 5000))->partsPerMillion = GetParam().second;
    start();
    live(60 * kSecond);
    const std::vector<double> found = onsets(500);
    ASSERT_GE(found.size(), 118u);
    for (const double ms : found) {
        const double behind = std::fmod(ms, 1000);
        EXPECT_LT(std::min({std::fabs(behind), 1000 - behind, std::fabs(behind - 300)}), 2.0) << ms;
    }
    EXPECT_EQ(mixer().lostFrames(), 0);
    // As many frames as the first device heard.
    EXPECT_NEAR(static_cast<double>(heard_.size()), 60 * 8000 * (1 + GetParam().first / 1e6), 300);
}

INSTANTIATE_TEST_SUITE_P(Clocks,
                         AudioMixerDrift,
                         testing::Values(std::pair(0.0, 300.0),
                                         std::pair(0.0, -300.0),
                                         std::pair(250.0, -250.0),
                                         std::pair(-500.0, 0.0)));

TEST_F(AudioMixerTest, HoldsAToneWithoutABreakWhileItsClockDrifts) {
    add(always(0));
    add(tone(200, 16000))->partsPerMillion = 400;
    start();
    live(30 * kSecond);
    // No sample is further from the one before than a sine of this pitch goes.
    const double most = 16000 * 2 * std::numbers::pi * 200 / 8000 * 1.02;
    double largest = 0;
    double amplitude = 0;
    for (size_t i = 8000; i < heard_.size(); ++i) {
        largest = std::max(largest, std::fabs(static_cast<double>(heard_[i] - heard_[i - 1])));
        amplitude = std::max(amplitude, std::fabs(static_cast<double>(heard_[i])));
    }
    EXPECT_LT(largest, most);
    EXPECT_NEAR(amplitude, 16000, 100);
}

TEST_F(AudioMixerTest, LeavesSilenceOfTheOneThatGoesAndTakesItInAgain) {
    add(always(100));
    add(always(11));
    start();
    live(kSecond);
    EXPECT_EQ(heard_.back(), 111);
    devices_[1]->silent = true;
    const size_t went = heard_.size();
    live(2 * kSecond);
    // The first goes on whole: as many frames as time, and none of them without it.
    EXPECT_NEAR(static_cast<double>(heard_.size() - went), 16000, 200);
    EXPECT_EQ(std::count_if(heard_.begin() + 200, heard_.end(),
                            [](int16_t value) { return value != 100 && value != 111; }),
              0);
    EXPECT_EQ(heard_.back(), 100);
    devices_[1]->silent = false;
    live(kSecond);
    EXPECT_EQ(heard_.back(), 111);
    EXPECT_NEAR(static_cast<double>(heard_.size()), 4 * 8000, 200);
    EXPECT_NEAR(static_cast<double>(nowNs_ - mixer().newestHeardNs()) / kMs, 5, 12);
}

TEST_F(AudioMixerTest, GoesOnInStepWhenTheFirstGoesAndReturns) {
    const auto first = add(beeps(0, 1000));
    const auto second = add(beeps(300 * kMs, 5000));
    second->partsPerMillion = 200;
    start();
    live(5 * kSecond);
    first->silent = true;
    live(20 * kSecond);
    first->silent = false;
    live(5 * kSecond + 500 * kMs);
    const std::vector<double> found = onsets(500);
    ASSERT_GE(found.size(), 38u);
    for (const double ms : found) {
        const double behind = std::fmod(ms, 1000);
        EXPECT_LT(std::min({std::fabs(behind), 1000 - behind, std::fabs(behind - 300)}), 3.0) << ms;
    }
}

TEST_F(AudioMixerTest, WaitsForNobodyWhoNeverDeliversAnything) {
    add(always(100));
    add(always(11))->silent = true;
    start();
    live(250 * kMs);
    EXPECT_GT(heard_.size(), 1000u);
    live(kSecond);
    EXPECT_EQ(std::count(heard_.begin(), heard_.end(), 100), static_cast<ptrdiff_t>(heard_.size()));
    EXPECT_NEAR(static_cast<double>(heard_.size()), 10000, 200);
}

TEST_F(AudioMixerTest, PilesNothingUpWhileAllAreSilent) {
    add(always(100));
    add(always(11));
    start();
    live(kSecond);
    for (const auto& device : devices_) {
        device->silent = true;
    }
    live(100 * kMs);
    heard_.clear();
    live(100 * kSecond);
    EXPECT_EQ(heard_.size(), 0u);
    for (const auto& device : devices_) {
        device->silent = false;
    }
    live(kSecond);
    EXPECT_NEAR(static_cast<double>(heard_.size()), 8000, 400);
    EXPECT_EQ(heard_.back(), 111);
    EXPECT_NEAR(static_cast<double>(nowNs_ - mixer().newestHeardNs()) / kMs, 5, 12);
}

// Half a second without both is silence in its place.
TEST_F(AudioMixerTest, KeepsThePlaceOfAShortSilenceOfAll) {
    add(always(100));
    add(always(11));
    start();
    live(kSecond);
    for (const auto& device : devices_) {
        device->silent = true;
    }
    live(500 * kMs);
    for (const auto& device : devices_) {
        device->silent = false;
    }
    live(kSecond);
    EXPECT_NEAR(static_cast<double>(heard_.size()), 2500 * 8, 200);
    EXPECT_NEAR(static_cast<double>(std::count(heard_.begin(), heard_.end(), 0)), 500 * 8, 200);
}

// A device that lost what it heard, but not its time: the queue between it and us ran over.
TEST_F(AudioMixerTest, MendsAtOnceWhatOneOfThemLost) {
    for (const int64_t lostMs : {16, 30, 150}) {
        SCOPED_TRACE(lostMs);
        devices_.clear();
        gains_.clear();
        add(beeps(0, 1000));
        add(beeps(300 * kMs, 5000));
        std::vector<AudioMixer::Input> inputs;
        for (const auto& device : devices_) {
            inputs.push_back({std::make_unique<SimulatedSource>(device), 0, "device"});
        }
        AudioMixer mixer(std::move(inputs));
        mixer.start(nullptr);
        std::vector<double> found;
        for (int i = 0; i < 6000; ++i) {
            nowNs_ += kMs;
            devices_[1]->deaf = i >= 2500 && i < 2500 + lostMs;
            for (const auto& device : devices_) {
                device->live(nowNs_, kMs);
            }
            mixer.pump();
        }
        std::vector<int16_t> all(static_cast<size_t>(mixer.availableFrames()));
        const int64_t firstNs =
            mixer.newestHeardNs() - static_cast<int64_t>(all.size()) * kSecond / 8000;
        mixer.take(mixer.availableFrames(), all.data());
        for (size_t i = 1; i < all.size(); ++i) {
            if (all[i] > all[i - 1]) {
                const auto atMs =
                    static_cast<double>(firstNs + static_cast<int64_t>(i) * kSecond / 8000) / kMs;
                EXPECT_NEAR(std::fmod(atMs, 1000), all[i] == 5000 ? 300 : 0, 1.5) << i;
            }
        }
        EXPECT_NEAR(static_cast<double>(mixer.lostFrames()), static_cast<double>(8 * lostMs), 80);
    }
}

TEST_F(AudioMixerTest, MendsWhatAllOfThemLost) {
    add(beeps(0, 1000));
    add(beeps(300 * kMs, 5000));
    start();
    live(2500 * kMs);
    for (const auto& device : devices_) {
        device->deaf = true;
    }
    live(100 * kMs);
    for (const auto& device : devices_) {
        device->deaf = false;
    }
    live(3 * kSecond);
    EXPECT_NEAR(static_cast<double>(heard_.size()), 5600 * 8, 200);
    for (const double ms : onsets(500)) {
        const double behind = std::fmod(ms, 1000);
        EXPECT_LT(std::min({std::fabs(behind), 1000 - behind, std::fabs(behind - 300)}), 2.0) << ms;
    }
}

TEST_F(AudioMixerTest, IsNotMisledByATimeThatWasReadWhileAPortionWasUnderWay) {
    add(always(100));
    const auto second = add(always(11));
    second->portion = 400;  // 50 ms
    start();
    live(kSecond);
    for (int i = 0; i < 20; ++i) {
        second->seemsLaterNs = 50 * kMs;
        live(60 * kMs);
        second->seemsLaterNs = 0;
        live(140 * kMs);
    }
    EXPECT_EQ(mixer().lostFrames(), 0);
    EXPECT_EQ(std::count(heard_.begin() + 400, heard_.end(), 111),
              static_cast<ptrdiff_t>(heard_.size()) - 400);
}

TEST_F(AudioMixerTest, LosesNothingWhenItIsLookedAtOnlyEvery150Milliseconds) {
    add(always(100));
    add(always(11))->portion = 170;
    start();
    live(6 * kSecond, 150 * kMs);
    EXPECT_EQ(mixer().lostFrames(), 0);
    EXPECT_NEAR(static_cast<double>(heard_.size()), 48000, 1500);
    EXPECT_EQ(std::count(heard_.begin() + 400, heard_.end(), 111),
              static_cast<ptrdiff_t>(heard_.size()) - 400);
}

// One whose times go on without any sound holds nobody up.
TEST_F(AudioMixerTest, HoldsNothingBackForOneThatOnlySaysThatItHears) {
    add(always(100));
    const auto second = add(always(11));
    start();
    live(kSecond);
    second->deaf = true;
    live(5 * kSecond);
    EXPECT_NEAR(static_cast<double>(heard_.size()), 48000, 400);
    EXPECT_EQ(heard_.back(), 100);
    second->deaf = false;
    live(kSecond);
    EXPECT_EQ(heard_.back(), 111);
}

TEST_F(AudioMixerTest, GoesOnWithoutOneThatFailsAndFailsWithTheLast) {
    const auto first = add(always(100));
    const auto second = add(always(11));
    start();
    live(kSecond);
    first->onPump = [] { throwContractError("PipeWire audio stream error: the first"); };
    live(kSecond);
    EXPECT_TRUE(first->stopped);
    EXPECT_FALSE(second->stopped);
    EXPECT_EQ(heard_.back(), 11);
    EXPECT_NEAR(static_cast<double>(heard_.size()), 16000, 200);
    second->onPump = [] { throwContractError("PipeWire audio stream error: the second"); };
    EXPECT_EQ(rig::messageOf([&] { live(100 * kMs); }), "PipeWire audio stream error: the second");
}

TEST_F(AudioMixerTest, GoesOnWithoutOneThatChangesItsFormat) {
    add(always(100));
    const auto second = add(always(11));
    start();
    live(kSecond);
    second->channels = 2;
    live(kSecond);
    EXPECT_EQ(heard_.back(), 100);
    EXPECT_TRUE(second->stopped);
}

TEST_F(AudioMixerTest, AsksAllOthersForTheRateOfTheFirst) {
    const auto first = add(always(1));
    const auto second = add(always(1));
    first->rate = 44100;
    second->rate = 44100;
    start();
    EXPECT_EQ(first->askedRate, 0);
    EXPECT_EQ(second->askedRate, 44100);
    EXPECT_EQ(mixer().sampleRate(), 44100);
}

TEST_F(AudioMixerTest, RefusesAnotherFormatThanTheFirstOnesAndStopsThemAll) {
    const auto first = add(always(1));
    const auto second = add(always(1));
    second->rate = 44100;
    EXPECT_EQ(rig::messageOf([&] { start(); }),
              "AudioMixer requires devices of one rate and number of channels");
    EXPECT_TRUE(first->stopped);
    EXPECT_TRUE(second->stopped);
    EXPECT_EQ(mixer().eventDescriptor(), -1);
}

TEST_F(AudioMixerTest, StartsNothingAfterTheFirstThatDoesNotStart) {
    const auto first = add(always(1));
    const auto second = add(always(1));
    const auto third = add(always(1));
    second->startError = "PipeWireAudioCapture timed out waiting for stream";
    EXPECT_EQ(rig::messageOf([&] { start(); }), second->startError);
    EXPECT_TRUE(first->stopped);
    EXPECT_FALSE(third->started);
}

TEST_F(AudioMixerTest, ForgetsWhatTheFirstHeardWhileTheOthersStarted) {
    const auto first = add(always(100));
    add(always(11));
    first->live(nowNs_, 300 * kMs);
    start();
    live(kSecond);
    EXPECT_NEAR(static_cast<double>(heard_.size()), 8000, 200);
}

TEST_F(AudioMixerTest, IsReadableWhileOneOfThemIs) {
    const auto first = add(always(1));
    const auto second = add(always(1));
    second->event = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    EXPECT_EQ(mixer().eventDescriptor(), -1);
    start();
    pollfd polled{mixer().eventDescriptor(), POLLIN, 0};
    ASSERT_GE(polled.fd, 0);
    EXPECT_EQ(poll(&polled, 1, 0), 0);
    const uint64_t one = 1;
    ASSERT_EQ(write(second->event.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_EQ(poll(&polled, 1, 0), 1);
    // The one that failed is no longer looked at.
    second->onPump = [] { throwContractError("gone"); };
    mixer().pump();
    EXPECT_EQ(poll(&polled, 1, 0), 0);
    mixer().stop();
    EXPECT_EQ(mixer().eventDescriptor(), -1);
    EXPECT_TRUE(first->stopped);
}

TEST_F(AudioMixerTest, KnowsNothingBeforeTheFirstDelivery) {
    add(always(1));
    add(always(1));
    start();
    mixer().pump();
    EXPECT_EQ(mixer().availableFrames(), 0);
    EXPECT_EQ(mixer().newestHeardNs(), 0);
    mixer().stop();
    mixer().stop();
}

TEST(OpenSound, MixesOnlyWhatNeedsIt) {
    std::vector<std::string> opened;
    const AudioSourceFactory open = [&](const std::string& path) {
        opened.push_back(path);
        return std::make_unique<SimulatedSource>(std::make_shared<Device>());
    };
    EXPECT_EQ(openSound({}, open), nullptr);
    EXPECT_NE(dynamic_cast<SimulatedSource*>(openSound({{"a"}}, open).get()), nullptr);
    EXPECT_NE(dynamic_cast<AudioMixer*>(openSound({{"b", -3}}, open).get()), nullptr);
    EXPECT_NE(dynamic_cast<AudioMixer*>(openSound({{"c"}, {"d", 2}}, open).get()), nullptr);
    EXPECT_EQ(opened, (std::vector<std::string>{"a", "b", "c", "d"}));
}

}  // namespace
}  // namespace pelora
