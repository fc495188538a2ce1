// The video of a file: times, key frames, format, colours.
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "muxer/mp4_muxer.h"
#include "rig/media_file.h"
#include "rig/moving_picture.h"
#include "rig/temporary_folder.h"

namespace pelora {
namespace {

class Mp4FilesTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!rig::haveMediaTools()) {
            GTEST_SKIP() << "ffmpeg or ffprobe isn't installed";
        }
    }

    void record(int width, int height, int fps, int frames) {
        Mp4Muxer muxer;
        muxer.open(path_, width, height, fps, 0, 0);
        for (int i = 0; i < frames; ++i) {
            muxer.writeVideoFrameRgb24(movingPicture(width, height, i).data(), 3 * width);
        }
        muxer.close();
    }

    double timeBase() {
        const std::string text = rig::probe(path_, "v:0", "stream=time_base").at(0);
        const size_t slash = text.find('/');
        return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
    }

    rig::TemporaryFolder folder_;
    const std::string path_ = folder_.file("out.mp4");
};

TEST_F(Mp4FilesTest, NumbersPicturesAtTheFrameRateWithAKeyFrameEverySecond) {
    for (const int fps : {5, 24, 30, 60}) {
        SCOPED_TRACE(fps);
        const int frames = 3 * fps + 5;
        record(128, 96, fps, frames);
        const auto packets = rig::probe(path_, "v:0", "packet=pts,dts,flags");
        ASSERT_EQ(packets.size(), static_cast<size_t>(frames));
        const double tick = timeBase();
        for (int i = 0; i < frames; ++i) {
            std::istringstream line(packets[static_cast<size_t>(i)]);
            std::string pts;
            std::string dts;
            std::string flags;
            std::getline(line, pts, ',');
            std::getline(line, dts, ',');
            std::getline(line, flags);
            EXPECT_NEAR(std::stod(pts) * tick * fps, i, 1e-6);
            EXPECT_EQ(pts, dts);  // no B-frames: pictures are coded in the order of their times
            EXPECT_EQ(flags.find('K') != std::string::npos, i % fps == 0) << i;
        }
    }
}

TEST_F(Mp4FilesTest, PutsPicturesAtTheNumbersThatTheyAreGiven) {
    const std::vector<int> numbers = {0, 1, 4, 5, 30, 31, 100};
    {
        Mp4Muxer muxer;
        muxer.open(path_, 128, 96, 30, 0, 0);
        for (const int number : numbers) {
            muxer.writeVideoFrameRgb24(movingPicture(128, 96, number).data(), 3 * 128, number);
        }
        muxer.close();
    }
    const auto times = rig::probe(path_, "v:0", "packet=pts");
    ASSERT_EQ(times.size(), numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_NEAR(std::stod(times[i]) * timeBase() * 30, numbers[i], 1e-6);
    }
    // The last picture is shown for one interval.
    EXPECT_NEAR(std::stod(rig::probe(path_, "v:0", "stream=duration").at(0)), 101.0 / 30, 0.002);
    EXPECT_EQ(rig::decodeRgb24(path_).size() % (size_t{3} * 128 * 96), 0U);
    EXPECT_EQ(rig::probe(path_, "v:0", "frame=pict_type").size(), numbers.size());
}

TEST_F(Mp4FilesTest, LastsForItsFramesExactly) {
    record(128, 96, 30, 47);
    EXPECT_EQ(rig::probe(path_, "v:0", "stream=nb_frames").at(0), "47");
    EXPECT_NEAR(std::stod(rig::probe(path_, "v:0", "stream=duration").at(0)), 47.0 / 30, 0.002);
    EXPECT_NEAR(std::stod(rig::probe(path_, "", "format=duration").at(0)), 47.0 / 30, 0.002);
}

TEST_F(Mp4FilesTest, IsH264HighWithoutBFrames) {
    record(128, 96, 30, 40);
    EXPECT_EQ(rig::probe(path_, "v:0", "stream=codec_name").at(0), "h264");
    EXPECT_EQ(rig::probe(path_, "v:0", "stream=profile").at(0), "High");
    EXPECT_EQ(rig::probe(path_, "v:0", "stream=width,height").at(0), "128,96");
    EXPECT_EQ(rig::probe(path_, "v:0", "stream=pix_fmt").at(0), "yuv420p");
    EXPECT_EQ(rig::probe(path_, "v:0", "stream=has_b_frames").at(0), "0");
    EXPECT_EQ(rig::probe(path_, "v:0", "stream=r_frame_rate").at(0), "30/1");
    for (const std::string& type : rig::probe(path_, "v:0", "frame=pict_type")) {
        EXPECT_EQ(type.find('B'), std::string::npos);
    }
    EXPECT_TRUE(rig::probe(path_, "a:0", "stream=codec_name").empty());
}

TEST_F(Mp4FilesTest, SaysWhichColoursItHolds) {
    record(128, 96, 30, 3);
    EXPECT_EQ(rig::probe(path_, "v:0", "stream=color_range").at(0), "tv");
    EXPECT_EQ(rig::probe(path_, "v:0", "stream=color_space").at(0), "smpte170m");
    EXPECT_EQ(rig::probe(path_, "v:0", "stream=color_primaries").at(0), "bt709");
    EXPECT_EQ(rig::probe(path_, "v:0", "stream=color_transfer").at(0), "iec61966-2-1");
}

// Six columns and four rows of flat colours, as a chart for calibration has them.
constexpr int kPatchPixels = 64;
constexpr int kColumns = 6;
constexpr int kRows = 4;
using Colour = std::array<int, 3>;
constexpr std::array<Colour, 24> kChart = {{
    {115, 82, 68},   {194, 150, 130}, {98, 122, 157}, {87, 108, 67},   {133, 128, 177},
    {103, 189, 170}, {214, 126, 44},  {80, 91, 166},  {193, 90, 99},   {94, 60, 108},
    {157, 188, 64},  {224, 163, 46},  {56, 61, 150},  {70, 148, 73},   {175, 54, 60},
    {231, 199, 31},  {187, 86, 149},  {8, 133, 161},  {243, 243, 242}, {200, 200, 200},
    {160, 160, 160}, {122, 122, 121}, {85, 85, 85},   {0, 0, 0},
}};

std::vector<uint8_t> chartPicture(int strideBytes) {
    std::vector<uint8_t> rgb(static_cast<size_t>(strideBytes * kRows * kPatchPixels), 0xEE);
    for (int y = 0; y < kRows * kPatchPixels; ++y) {
        for (int x = 0; x < kColumns * kPatchPixels; ++x) {
            const Colour& colour =
                kChart.at(static_cast<size_t>(y / kPatchPixels * kColumns + x / kPatchPixels));
            for (int channel = 0; channel < 3; ++channel) {
                rgb[static_cast<size_t>(y * strideBytes + 3 * x + channel)] =
                    static_cast<uint8_t>(colour.at(static_cast<size_t>(channel)));
            }
        }
    }
    return rgb;
}

TEST_F(Mp4FilesTest, KeepsTheColoursOfAChart) {
    const int width = kColumns * kPatchPixels;
    const int height = kRows * kPatchPixels;
    const int strideBytes = 3 * width + 20;  // rows with padding behind them
    const auto chart = chartPicture(strideBytes);
    Mp4Muxer muxer;
    muxer.open(path_, width, height, 30, 0, 0);
    for (int i = 0; i < 10; ++i) {
        muxer.writeVideoFrameRgb24(chart.data(), strideBytes);
    }
    muxer.close();

    const auto decoded = rig::decodeRgb24(path_);
    const size_t pictureBytes = size_t{3} * static_cast<size_t>(width * height);
    ASSERT_EQ(decoded.size(), 10 * pictureBytes);
    int worst = 0;
    for (size_t picture = 0; picture < 10; ++picture) {
        for (int patch = 0; patch < kColumns * kRows; ++patch) {
            // The inner half of a patch: the border's macroblocks hold two colours.
            const int left = patch % kColumns * kPatchPixels;
            const int top = patch / kColumns * kPatchPixels;
            for (int y = top + kPatchPixels / 4; y < top + 3 * kPatchPixels / 4; ++y) {
                for (int x = left + kPatchPixels / 4; x < left + 3 * kPatchPixels / 4; ++x) {
                    for (size_t channel = 0; channel < 3; ++channel) {
                        const size_t at = picture * pictureBytes +
                                          3 * static_cast<size_t>(y * width + x) + channel;
                        const int is = decoded[at];
                        const int was = kChart.at(static_cast<size_t>(patch)).at(channel);
                        worst = std::max(worst, std::abs(is - was));
                    }
                }
            }
        }
    }
    EXPECT_LE(worst, 3);
    RecordProperty("worstDifference", worst);
}

TEST_F(Mp4FilesTest, TakesTheSmallestAndOddlyShapedPictures) {
    for (const auto& [width, height] :
         {std::pair{2, 2}, {2, 200}, {200, 2}, {16, 4}, {1000, 600}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        Mp4Muxer muxer;
        muxer.open(path_, width, height, 30, 0, 0);
        const std::vector<uint8_t> grey(size_t{3} * static_cast<size_t>(width * height), 130);
        for (int i = 0; i < 3; ++i) {
            muxer.writeVideoFrameRgb24(grey.data(), 3 * width);
        }
        muxer.close();
        const auto decoded = rig::decodeRgb24(path_);
        ASSERT_EQ(decoded.size(), 3 * grey.size());
        const auto [least, most] = std::minmax_element(decoded.begin(), decoded.end());
        EXPECT_GE(*least, 127);
        EXPECT_LE(*most, 133);
    }
}

}  // namespace
}  // namespace pelora
