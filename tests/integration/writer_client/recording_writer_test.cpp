// Files that a writer's process makes, and what its host is told.
#include "writer_client/recording_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "rig/expect_message.h"
#include "rig/media_file.h"
#include "rig/moving_picture.h"
#include "rig/temporary_folder.h"

namespace pelora {
namespace {

constexpr int kWidth = 128;
constexpr int kHeight = 96;
constexpr int kFps = 30;

class RecordingWriterTest : public testing::Test {
  protected:
    std::string openRefusal(
        const std::string& path, int width, int height, int fps, int rate, int channels) {
        return rig::messageOf([&] { writer_.open(path, width, height, fps, rate, channels); });
    }
    void writePicture(int number) {
        writer_.writeVideoFrameRgb24(movingPicture(kWidth, kHeight, number).data(), 3 * kWidth,
                                     number);
    }

    rig::TemporaryFolder folder_;
    const std::string path_ = folder_.file("out.mp4");
    RecordingWriter writer_;
};

TEST_F(RecordingWriterTest, WritesPicturesAtTheirNumbersAndSound) {
    if (!rig::haveMediaTools()) {
        GTEST_SKIP() << "ffmpeg or ffprobe isn't installed";
    }
    constexpr int kRate = 48000;
    constexpr int kSamples = kRate / kFps;
    writer_.open(path_, kWidth, kHeight, kFps, kRate, 2);
    EXPECT_TRUE(writer_.isOpen());
    std::vector<int16_t> tone(size_t{2} * kSamples);
    for (int number = 0; number < 60; ++number) {
        for (int i = 0; i < kSamples; ++i) {
            const double phase = 2 * M_PI * 440 * (number * kSamples + i) / kRate;
            tone[static_cast<size_t>(2 * i)] = static_cast<int16_t>(8000 * std::sin(phase));
            tone[static_cast<size_t>(2 * i + 1)] = tone[static_cast<size_t>(2 * i)];
        }
        if (number != 7) {
            writePicture(number);
        }
        writer_.writeAudioFrameInterleavedS16(tone.data(), kSamples, 2, kRate);
    }
    writer_.close();
    EXPECT_FALSE(writer_.isOpen());

    const auto decoded = rig::decodeRgb24(path_);
    const size_t pictureBytes = size_t{3} * kWidth * kHeight;
    EXPECT_EQ(rig::probe(path_, "v:0", "packet=pts").size(), 59U);
    EXPECT_NEAR(std::stod(rig::probe(path_, "v:0", "stream=duration").at(0)), 2.0, 0.002);
    // The first picture is the first that was given, and not a neighbour in the ring.
    const auto first = movingPicture(kWidth, kHeight, 0);
    ASSERT_GE(decoded.size(), pictureBytes);
    double difference = 0;
    for (size_t i = 0; i < pictureBytes; ++i) {
        difference += std::abs(int{decoded[i]} - int{first[i]});
    }
    EXPECT_LT(difference / static_cast<double>(pictureBytes), 6);
    EXPECT_EQ(rig::probe(path_, "a:0", "stream=codec_name").at(0), "aac");
    const auto sound = rig::decodeAudio(path_);
    EXPECT_NEAR(static_cast<double>(sound.size()), 2.0 * 2 * kRate, 2.0 * 4096);
}

TEST_F(RecordingWriterTest, TakesSoundThatIsLargerThanASlot) {
    writer_.open(path_, kWidth, kHeight, 1, 96000, 2);
    const std::vector<int16_t> second(size_t{2} * 96000);
    for (int number = 0; number < 3; ++number) {
        writePicture(number);
        writer_.writeAudioFrameInterleavedS16(second.data(), 96000, 2, 96000);
    }
    writer_.close();
    if (rig::haveMediaTools()) {
        EXPECT_NEAR(std::stod(rig::probe(path_, "a:0", "stream=duration").at(0)), 3.0, 0.05);
    }
}

TEST_F(RecordingWriterTest, RefusesWhatTheMuxerRefusesInItsWords) {
    EXPECT_EQ(openRefusal("", 0, 0, 0, -1, -1), "Mp4Muxer.open requires non-empty outputPath");
    EXPECT_EQ(openRefusal(path_, 0, 0, 0, -1, -1), "Mp4Muxer.open requires width > 0");
    EXPECT_EQ(openRefusal(path_, 1279, 720, 30, 0, 0),
              "Mp4Muxer.open width must be even for YUV420P H.264 encoding");
    EXPECT_EQ(openRefusal(path_, 4, 4, 1, 48000, 0),
              "Mp4Muxer.open requires audioChannelCount when audioSampleRate > 0");
    EXPECT_FALSE(std::filesystem::exists(path_));
    const auto rgb = movingPicture(kWidth, kHeight, 0);
    EXPECT_EQ(rig::messageOf([&] { writer_.writeVideoFrameRgb24(rgb.data(), 3 * kWidth); }),
              "Mp4Muxer.writeVideoFrameRgb24 called before open");
    writer_.open(path_, kWidth, kHeight, kFps, 48000, 2);
    EXPECT_EQ(openRefusal(path_, kWidth, kHeight, kFps, -1, 0),
              "Mp4Muxer.open called while already open");
    EXPECT_EQ(rig::messageOf([&] { writer_.writeVideoFrameRgb24(nullptr, 1); }),
              "Mp4Muxer.writeVideoFrameRgb24 requires data");
    writePicture(3);
    EXPECT_EQ(rig::messageOf([&] { writePicture(3); }),
              "Mp4Muxer.writeVideoFrameRgb24 requires frameNumber to increase");
    const std::vector<int16_t> pcm(64);
    EXPECT_EQ(
        rig::messageOf([&] { writer_.writeAudioFrameInterleavedS16(pcm.data(), 1, 1, 48000); }),
        "Mp4Muxer.writeAudioFrameInterleavedS16 channelCount mismatch");
    writer_.close();
}

TEST_F(RecordingWriterTest, SaysWhyAFileCanNotBeOpenedAndOpensTheNext) {
    EXPECT_EQ(openRefusal(folder_.file("missing/out.mp4"), kWidth, kHeight, kFps, 0, 0),
              "avio_open failed");
    EXPECT_EQ(openRefusal(folder_.path(), kWidth, kHeight, kFps, 0, 0), "avio_open failed");
    EXPECT_EQ(openRefusal(path_ + std::string(1, '\0') + "x", kWidth, kHeight, kFps, 0, 0),
              "avio_open failed");
    EXPECT_EQ(openRefusal("/" + std::string(5000, 'x'), kWidth, kHeight, kFps, 0, 0),
              "avio_open failed");
    EXPECT_EQ(openRefusal(path_, kWidth, kHeight, kFps, 12345, 2),
              "avcodec_open2 failed for audio encoder aac");
    EXPECT_EQ(openRefusal(path_, 65534, 65534, kFps, 0, 0).rfind("avcodec_open2 failed", 0), 0U);
    EXPECT_FALSE(writer_.isOpen());
    for (const char* name : {"first.mp4", "second.mp4"}) {
        writer_.open(folder_.file(name), kWidth, kHeight, kFps, 0, 0);
        writePicture(0);
        writer_.close();
        EXPECT_GT(std::filesystem::file_size(folder_.file(name)), 500U);
    }
}

TEST_F(RecordingWriterTest, ReportsAFullDiskWithTheNextPictureOrAtTheEnd) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no writable /dev/full here";
    }
    const std::string message = rig::messageOf([&] {
        writer_.open("/dev/full", kWidth, kHeight, kFps, 0, 0);
        for (int number = 0; number < 2000; ++number) {
            writePicture(number);
        }
        writer_.close();
    });
    EXPECT_TRUE(message == "avformat_write_header failed" ||
                message == "av_interleaved_write_frame failed for video" ||
                message == "av_interleaved_write_frame failed during video flush" ||
                message == "av_write_trailer failed")
        << message;
}

TEST_F(RecordingWriterTest, TakesRelativePathsFromTheHostsFolder) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
    RecordingWriter writer;
    writer.open("relative.mp4", kWidth, kHeight, kFps, 0, 0);
    const auto rgb = movingPicture(kWidth, kHeight, 0);
    writer.writeVideoFrameRgb24(rgb.data(), 3 * kWidth);
    writer.close();
    std::filesystem::current_path(before);
    EXPECT_TRUE(std::filesystem::exists(folder_.file("relative.mp4")));
}

// As a host with its output in a file, or a shell's <(...), spells them: in the writer their
// numbers are something else.
TEST_F(RecordingWriterTest, WritesIntoTheDescriptorsOfItsHost) {
    const UniqueFd output(dup(STDOUT_FILENO));
    const UniqueFd file(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    const std::string number = std::to_string(file.get());
    for (const std::string& path :
         {"/dev/fd/" + number, "/proc/self/fd/" + number, std::string("/dev/stdout")}) {
        ASSERT_EQ(ftruncate(file.get(), 0), 0);
        const bool standard = path == "/dev/stdout";
        if (standard) {
            fflush(stdout);
            dup2(file.get(), STDOUT_FILENO);
        }
        const std::string said = rig::messageOf([&] {
            RecordingWriter writer;
            writer.open(path, kWidth, kHeight, kFps, 0, 0);
            const auto rgb = movingPicture(kWidth, kHeight, 0);
            writer.writeVideoFrameRgb24(rgb.data(), 3 * kWidth);
            writer.close();
        });
        if (standard) {
            dup2(output.get(), STDOUT_FILENO);
        }
        EXPECT_EQ(said, "") << path;
        EXPECT_GT(std::filesystem::file_size(path_), 1000U) << path;
    }
}

TEST_F(RecordingWriterTest, DecodesACamerasFramesInTheWriter) {
    constexpr uint32_t kYuyv = 0x56595559;
    const CameraFormat format{64, 48, kYuyv};
    const std::vector<uint8_t> grey(size_t{64} * 48 * 2, 128);
    EXPECT_EQ(rig::messageOf([&] {
                  writer_.prepareCamera({64, 48, 0x34363248});
              }),
              "camera pixel format is not decodable: H264");
    RecordingWriter writer;
    writer.prepareCamera(format);
    writer.openForCamera(path_, kFps, grey.size());
    EXPECT_TRUE(writer.writeCameraFrame({grey.data(), grey.size(), grey.size()}, 0));
    EXPECT_TRUE(writer.writeCameraFrame({grey.data(), grey.size(), grey.size()}, 5));
    EXPECT_EQ(rig::messageOf([&] {
                  writer.writeCameraFrame({grey.data(), 10, 100}, 6);
              }),
              "camera buffer is too small for its picture");
    EXPECT_EQ(rig::messageOf([&] { writer.close(); }),
              "camera buffer is too small for its picture");
    if (rig::haveMediaTools()) {
        EXPECT_EQ(rig::probe(path_, "v:0", "packet=pts").size(), 2U);
    }
}

TEST_F(RecordingWriterTest, DropsAFrameOfACameraThatIsNoPicture) {
    constexpr uint32_t kMjpeg = 0x47504A4D;
    writer_.prepareCamera({64, 48, kMjpeg});
    writer_.openForCamera(path_, kFps, 4096);
    const std::vector<uint8_t> noise(4096, 0x5A);
    EXPECT_FALSE(writer_.writeCameraFrame({noise.data(), 1000, noise.size()}, 0));
    // More than the buffer holds, as a driver may claim.
    EXPECT_FALSE(writer_.writeCameraFrame({noise.data(), 5000, noise.size()}, 0));
    writer_.close();
}

TEST(RecordingWriters, WorkBesideEachOther) {
    rig::TemporaryFolder folder;
    std::vector<std::thread> hosts;
    for (int host = 0; host < 4; ++host) {
        hosts.emplace_back([&folder, host] {
            RecordingWriter writer;
            writer.open(folder.file(std::to_string(host) + ".mp4"), kWidth, kHeight, kFps, 0, 0);
            for (int number = 0; number < 20; ++number) {
                writer.writeVideoFrameRgb24(movingPicture(kWidth, kHeight, number).data(),
                                            3 * kWidth);
            }
            writer.close();
        });
    }
    for (std::thread& host : hosts) {
        host.join();
    }
    for (int host = 0; host < 4; ++host) {
        EXPECT_GT(std::filesystem::file_size(folder.file(std::to_string(host) + ".mp4")), 500U);
    }
}

}  // namespace
}  // namespace pelora
