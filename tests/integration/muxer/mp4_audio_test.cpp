// The audio of a file: a tone of 997 Hz goes in, and must come out whole, in place and in tune.
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <numbers>
#include <tuple>

#include "muxer/mp4_muxer.h"
#include "rig/media_file.h"
#include "rig/moving_picture.h"
#include "rig/temporary_folder.h"

namespace pelora {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFps = 30;
constexpr double kToneHz = 997;
constexpr double kAmplitude = 0.5;
constexpr int kLowFrequencyChannel = 3;  // of six; AAC keeps only the bass of it

double toneAt(int64_t sample, int sampleRate) {
    return kAmplitude *
           std::sin(2 * std::numbers::pi * kToneHz * static_cast<double>(sample) / sampleRate);
}

// Amplitude and phase of the tone in a window of one channel.
std::complex<double> toneIn(const std::vector<float>& samples,
                            int channels,
                            int channel,
                            size_t first,
                            size_t count,
                            int sampleRate) {
    std::complex<double> sum = 0;
    for (size_t i = first; i < first + count; ++i) {
        const double angle = 2 * std::numbers::pi * kToneHz * static_cast<double>(i) / sampleRate;
        sum += static_cast<double>(
                   samples.at(i * static_cast<size_t>(channels) + static_cast<size_t>(channel))) *
               std::polar(1.0, -angle);
    }
    // A sine is a cosine a quarter turn late.
    return sum * 2.0 / static_cast<double>(count) * std::complex<double>(0, 1);
}

double powerOf(
    const std::vector<float>& samples, int channels, int channel, size_t first, size_t count) {
    double sum = 0;
    for (size_t i = first; i < first + count; ++i) {
        const double value =
            samples.at(i * static_cast<size_t>(channels) + static_cast<size_t>(channel));
        sum += value * value;
    }
    return sum / static_cast<double>(count);
}

class Mp4AudioTest : public testing::TestWithParam<std::tuple<int, int>> {
  protected:
    void SetUp() override {
        if (!rig::haveMediaTools()) {
            GTEST_SKIP() << "ffmpeg or ffprobe isn't installed";
        }
    }
    rig::TemporaryFolder folder_;
    const std::string path_ = folder_.file("out.mp4");
};

TEST_P(Mp4AudioTest, KeepsAToneWholeBeyondTheFirstEncoderFrame) {
    const auto [channels, sampleRate] = GetParam();
    const int frames = 3 * kFps;
    const int perFrame = sampleRate / kFps;
    Mp4Muxer muxer;
    muxer.open(path_, kWidth, kHeight, kFps, sampleRate, channels);
    std::vector<int16_t> pcm;
    int64_t sample = 0;
    for (int frame = 0; frame < frames; ++frame) {
        muxer.writeVideoFrameRgb24(movingPicture(kWidth, kHeight, frame).data(), 3 * kWidth);
        pcm.clear();
        for (int i = 0; i < perFrame; ++i, ++sample) {
            pcm.insert(pcm.end(), static_cast<size_t>(channels),
                       static_cast<int16_t>(std::lround(toneAt(sample, sampleRate) * 32767)));
        }
        muxer.writeAudioFrameInterleavedS16(pcm.data(), perFrame, channels, sampleRate);
    }
    muxer.close();

    EXPECT_EQ(rig::probe(path_, "a:0", "stream=codec_name").at(0), "aac");
    EXPECT_EQ(rig::probe(path_, "a:0", "stream=sample_rate,channels").at(0),
              std::to_string(sampleRate) + "," + std::to_string(channels));
    const double videoSeconds = std::stod(rig::probe(path_, "v:0", "stream=duration").at(0));
    const double audioSeconds = std::stod(rig::probe(path_, "a:0", "stream=duration").at(0));
    EXPECT_NEAR(audioSeconds, videoSeconds, 0.040);

    const std::vector<float> decoded = rig::decodeAudio(path_);
    const size_t total = decoded.size() / static_cast<size_t>(channels);
    // Whole encoder frames only: what is missing is less than one.
    EXPECT_GT(total + 1024, static_cast<size_t>(sample));
    const auto window = static_cast<size_t>(sampleRate / 20);
    // 192 kbit/s are plenty for two channels and little for six, and older encoders let the level
    // ripple by a few per cent. A single lost encoder frame would halve it.
    const double tolerance = channels > 2 ? 0.06 : 0.04;
    for (int channel = 0; channel < channels; ++channel) {
        if (channels == 6 && channel == kLowFrequencyChannel) {
            continue;
        }
        // From where the encoder has settled to one of its frames before the end.
        for (size_t first = channels > 2 ? 8192 : 1024;
             first + window + 2048 < static_cast<size_t>(sample); first += window) {
            const auto tone = toneIn(decoded, channels, channel, first, window, sampleRate);
            ASSERT_NEAR(std::abs(tone), kAmplitude, tolerance) << channel << " at " << first;
            // In its place: a turn (6.28) is a millisecond.
            ASSERT_NEAR(std::arg(tone), 0, 0.2) << channel << " at " << first;
            // And nothing else is there.
            const double power = powerOf(decoded, channels, channel, first, window);
            ASSERT_NEAR(power, std::norm(tone) / 2, tolerance / 10) << channel << " at " << first;
        }
    }
}

std::string caseName(const testing::TestParamInfo<std::tuple<int, int>>& info) {
    return std::to_string(std::get<0>(info.param)) + "ChannelsAt" +
           std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Devices,
                         Mp4AudioTest,
                         testing::Combine(testing::Values(1, 2, 6), testing::Values(44100, 48000)),
                         caseName);

class Mp4AudioFramesTest : public Mp4AudioTest {
  protected:
    // The times of the audio packets of a file that was given this many silent stereo samples.
    std::vector<std::string> packetsOf(const std::vector<int>& sampleCounts) {
        Mp4Muxer muxer;
        muxer.open(path_, kWidth, kHeight, kFps, 48000, 2);
        muxer.writeVideoFrameRgb24(movingPicture(kWidth, kHeight, 0).data(), 3 * kWidth);
        for (const int count : sampleCounts) {
            const std::vector<int16_t> silence(size_t{2} * static_cast<size_t>(count));
            muxer.writeAudioFrameInterleavedS16(silence.data(), count, 2, 48000);
        }
        muxer.close();
        return rig::probe(path_, "a:0", "packet=pts");
    }
};

TEST_F(Mp4AudioFramesTest, EncodesWholeFramesAndKeepsTheRestForTheNextCall) {
    // The encoder itself starts one frame early, to prime the decoder.
    EXPECT_EQ(packetsOf({1600}), (std::vector<std::string>{"-1024", "0"}));
    EXPECT_EQ(packetsOf({1600, 1600}), (std::vector<std::string>{"-1024", "0", "1024", "2048"}));
}

TEST_F(Mp4AudioFramesTest, DropsATailOfLessThanAFrame) {
    EXPECT_EQ(packetsOf({1024}), packetsOf({2047}));
    EXPECT_NE(packetsOf({1024}), packetsOf({2048}));
    EXPECT_TRUE(packetsOf({1023}).size() <= 1U);
}

TEST_F(Mp4AudioFramesTest, TakesTenSecondsAtOnce) {
    EXPECT_EQ(packetsOf({480000}).size(), 480000U / 1024 + 1);
}

}  // namespace
}  // namespace pelora
