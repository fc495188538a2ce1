#include "muxer/mp4_muxer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <vector>

#include "rig/expect_message.h"
#include "rig/temporary_folder.h"

namespace pelora {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

std::vector<uint8_t> picture(int shade = 128) {
    return std::vector<uint8_t>(size_t{3} * kWidth * kHeight, static_cast<uint8_t>(shade));
}

int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

class Mp4MuxerTest : public testing::Test {
  protected:
    std::string openRefusal(
        const std::string& path, int width, int height, int fps, int rate, int channels) {
        return rig::messageOf([&] { muxer_.open(path, width, height, fps, rate, channels); });
    }
    std::string audioRefusal(const int16_t* samples, int count, int channels, int rate) {
        return rig::messageOf(
            [&] { muxer_.writeAudioFrameInterleavedS16(samples, count, channels, rate); });
    }

    rig::TemporaryFolder folder_;
    std::string path_ = folder_.file("out.mp4");
    Mp4Muxer muxer_;
};

TEST_F(Mp4MuxerTest, IsOnePointerWide) {
    EXPECT_EQ(sizeof(Mp4Muxer), sizeof(void*));
}

TEST_F(Mp4MuxerTest, RefusesBadArgumentsInOrder) {
    EXPECT_EQ(openRefusal("", 0, 0, 0, -1, -1), "Mp4Muxer.open requires non-empty outputPath");
    EXPECT_EQ(openRefusal(path_, 0, 0, 0, -1, -1), "Mp4Muxer.open requires width > 0");
    EXPECT_EQ(openRefusal(path_, 3, 0, 0, -1, -1), "Mp4Muxer.open requires height > 0");
    EXPECT_EQ(openRefusal(path_, 3, 3, 0, -1, -1), "Mp4Muxer.open requires fps > 0");
    EXPECT_EQ(openRefusal(path_, 3, 3, 1, -1, -1),
              "Mp4Muxer.open width must be even for YUV420P H.264 encoding");
    EXPECT_EQ(openRefusal(path_, 1279, 720, 30, 0, 0),
              "Mp4Muxer.open width must be even for YUV420P H.264 encoding");
    EXPECT_EQ(openRefusal(path_, 4, 3, 1, -1, -1),
              "Mp4Muxer.open height must be even for YUV420P H.264 encoding");
    EXPECT_EQ(openRefusal(path_, 4, 4, 1, -1, -1), "Mp4Muxer.open requires audioSampleRate >= 0");
    EXPECT_EQ(openRefusal(path_, 4, 4, 1, 0, -1), "Mp4Muxer.open requires audioChannelCount >= 0");
    EXPECT_EQ(openRefusal(path_, 4, 4, 1, 0, 2),
              "Mp4Muxer.open requires audioSampleRate when audioChannelCount > 0");
    EXPECT_EQ(openRefusal(path_, 1280, 720, 30, 48000, 0),
              "Mp4Muxer.open requires audioChannelCount when audioSampleRate > 0");
    EXPECT_FALSE(muxer_.isOpen());
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(Mp4MuxerTest, TestsSizesBeforeAndAudioAfterBeingOpen) {
    muxer_.open(path_, kWidth, kHeight, 30, 0, 0);
    EXPECT_EQ(openRefusal(path_, 1279, 720, 30, 0, 0),
              "Mp4Muxer.open width must be even for YUV420P H.264 encoding");
    EXPECT_EQ(openRefusal(path_, kWidth, kHeight, 30, -1, 0),
              "Mp4Muxer.open called while already open");
    EXPECT_TRUE(muxer_.isOpen());
}

TEST_F(Mp4MuxerTest, RefusesPicturesBeforeOpenAndBadOnesAfter) {
    const auto rgb = picture();
    EXPECT_EQ(rig::messageOf([&] { muxer_.writeVideoFrameRgb24(rgb.data(), 3 * kWidth); }),
              "Mp4Muxer.writeVideoFrameRgb24 called before open");
    muxer_.open(path_, kWidth, kHeight, 30, 0, 0);
    EXPECT_EQ(rig::messageOf([&] { muxer_.writeVideoFrameRgb24(nullptr, 0); }),
              "Mp4Muxer.writeVideoFrameRgb24 requires data");
    EXPECT_EQ(rig::messageOf([&] { muxer_.writeVideoFrameRgb24(rgb.data(), 0); }),
              "Mp4Muxer.writeVideoFrameRgb24 requires strideBytes > 0");
}

TEST_F(Mp4MuxerTest, RefusesAPictureNumberThatDoesNotIncrease) {
    const auto rgb = picture();
    const auto refusal = [&](int64_t number) {
        return rig::messageOf([&] { muxer_.writeVideoFrameRgb24(rgb.data(), 3 * kWidth, number); });
    };
    EXPECT_EQ(refusal(0), "Mp4Muxer.writeVideoFrameRgb24 called before open");
    muxer_.open(path_, kWidth, kHeight, 30, 0, 0);
    const std::string message = "Mp4Muxer.writeVideoFrameRgb24 requires frameNumber to increase";
    EXPECT_EQ(refusal(-1), message);
    muxer_.writeVideoFrameRgb24(rgb.data(), 3 * kWidth, 5);
    EXPECT_EQ(refusal(5), message);
    EXPECT_EQ(refusal(4), message);
    muxer_.writeVideoFrameRgb24(rgb.data(), 3 * kWidth);  // number 6
    EXPECT_EQ(refusal(6), message);
    muxer_.writeVideoFrameRgb24(rgb.data(), 3 * kWidth, 7);
    muxer_.close();
    muxer_.open(path_, kWidth, kHeight, 30, 0, 0);
    muxer_.writeVideoFrameRgb24(rgb.data(), 3 * kWidth, 0);  // a new file counts anew
}

TEST_F(Mp4MuxerTest, RefusesBadAudioInOrder) {
    const std::vector<int16_t> pcm(64);
    const std::string method = "Mp4Muxer.writeAudioFrameInterleavedS16 ";
    EXPECT_EQ(audioRefusal(nullptr, 0, 0, 0), method + "called before open");
    muxer_.open(path_, kWidth, kHeight, 30, 0, 0);
    EXPECT_EQ(audioRefusal(nullptr, 0, 0, 0), method + "called without audio stream");
    muxer_.close();
    muxer_.open(path_, kWidth, kHeight, 30, 48000, 2);
    EXPECT_EQ(audioRefusal(nullptr, 0, 0, 0), method + "requires samples");
    EXPECT_EQ(audioRefusal(pcm.data(), 0, 0, 0), method + "requires sampleCountPerChannel > 0");
    EXPECT_EQ(audioRefusal(pcm.data(), 1, 0, 0), method + "requires channelCount > 0");
    EXPECT_EQ(audioRefusal(pcm.data(), 1, 1, 0), method + "requires sampleRate > 0");
    EXPECT_EQ(audioRefusal(pcm.data(), 1, 1, 44100), method + "channelCount mismatch");
    EXPECT_EQ(audioRefusal(pcm.data(), 1, 2, 44100), method + "sampleRate mismatch");
}

TEST_F(Mp4MuxerTest, ClosesAndFlushesQuietlyWithoutHavingBeenOpened) {
    muxer_.close();
    muxer_.flushAudioEncoder();
    EXPECT_FALSE(muxer_.isOpen());
}

TEST_F(Mp4MuxerTest, CanBeOpenedAgainAfterClose) {
    for (const char* name : {"first.mp4", "second.mp4"}) {
        muxer_.open(folder_.file(name), kWidth, kHeight, 30, 0, 0);
        EXPECT_TRUE(muxer_.isOpen());
        const auto rgb = picture();
        muxer_.writeVideoFrameRgb24(rgb.data(), 3 * kWidth);
        muxer_.close();
        EXPECT_FALSE(muxer_.isOpen());
        EXPECT_GT(std::filesystem::file_size(folder_.file(name)), 500U);
    }
}

TEST_F(Mp4MuxerTest, NamesTheFileItCannotOpenAsAvio) {
    const int before = openDescriptors();
    EXPECT_EQ(openRefusal(folder_.file("missing/out.mp4"), kWidth, kHeight, 30, 48000, 2),
              "avio_open failed");
    EXPECT_EQ(openRefusal(folder_.path(), kWidth, kHeight, 30, 0, 0), "avio_open failed");
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_FALSE(muxer_.isOpen());
}

TEST_F(Mp4MuxerTest, TakesUrlsForRelativePaths) {
    for (const char* url : {"http://127.0.0.1:9/y", "tcp://127.0.0.1:9", "rtmp://127.0.0.1/y",
                            "pipe:/nowhere/1", "data:/nowhere"}) {
        EXPECT_EQ(openRefusal(url, kWidth, kHeight, 30, 0, 0), "avio_open failed") << url;
    }
}

TEST_F(Mp4MuxerTest, FailsForAnAudioFormatThatAacDoesNotKnowAndReleasesTheFile) {
    const int before = openDescriptors();
    EXPECT_EQ(openRefusal(path_, kWidth, kHeight, 30, 12345, 2),
              "avcodec_open2 failed for audio encoder aac");
    EXPECT_EQ(openRefusal(path_, kWidth, kHeight, 30, 48000, 63),
              "av_get_default_channel_layout failed");
    EXPECT_EQ(openDescriptors(), before);
    muxer_.open(path_, kWidth, kHeight, 30, 48000, 2);
    EXPECT_TRUE(muxer_.isOpen());
}

TEST_F(Mp4MuxerTest, ReportsAVideoEncoderThatRefusesWithItsReason) {
    // A picture of 2 x 65534 is more than H.264 allows.
    const std::string message = openRefusal(path_, 65534, 65534, 30, 0, 0);
    EXPECT_EQ(message.rfind("avcodec_open2 failed for video encoder libx264: ", 0), 0U) << message;
    EXPECT_GT(message.size(), sizeof "avcodec_open2 failed for video encoder libx264: ");
    EXPECT_FALSE(muxer_.isOpen());
}

TEST_F(Mp4MuxerTest, DoesNotLeaveItsDescriptorToChildPrograms) {
    muxer_.open(path_, kWidth, kHeight, 30, 0, 0);
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == path_) {
            found = true;
            const int fd = std::stoi(entry.path().filename().string());
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(Mp4MuxerTest, ThrowsOnceWhenTheDiskIsFullAndCanBeUsedAgain) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no writable /dev/full here";
    }
    const int before = openDescriptors();
    for (int round = 0; round < 3; ++round) {
        const std::string message = rig::messageOf([&] {
            muxer_.open("/dev/full", kWidth, kHeight, 30, 48000, 2);
            const auto rgb = picture(round);
            muxer_.writeVideoFrameRgb24(rgb.data(), 3 * kWidth);
            muxer_.close();
        });
        EXPECT_TRUE(message == "avformat_write_header failed" ||
                    message == "av_interleaved_write_frame failed during video flush" ||
                    message == "av_write_trailer failed")
            << message;
        EXPECT_FALSE(muxer_.isOpen());
        muxer_.close();  // nothing is left to fail
        EXPECT_EQ(openDescriptors(), before);
    }
    muxer_.open(path_, kWidth, kHeight, 30, 0, 0);
    const auto rgb = picture();
    muxer_.writeVideoFrameRgb24(rgb.data(), 3 * kWidth);
    muxer_.close();
}

TEST_F(Mp4MuxerTest, DestroysAnOpenMuxerOnAFullDiskWithoutEndingTheProcess) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no writable /dev/full here";
    }
    const int before = openDescriptors();
    bool opened = false;
    {
        Mp4Muxer muxer;
        try {
            muxer.open("/dev/full", kWidth, kHeight, 30, 0, 0);
            const auto rgb = picture();
            muxer.writeVideoFrameRgb24(rgb.data(), 3 * kWidth);
            opened = true;
        } catch (const std::runtime_error&) {  // where the header already meets the full disk
        }
    }
    EXPECT_EQ(openDescriptors(), before);
    RecordProperty("opened", opened ? "yes" : "no");
}

// A buffer whose last byte is the last one before an unmapped page.
class GuardedBuffer {
  public:
    explicit GuardedBuffer(size_t sizeBytes) {
        const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t body = (sizeBytes + page - 1) / page * page;
        mappedBytes_ = body + page;
        base_ = static_cast<uint8_t*>(mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED || mprotect(base_ + body, page, PROT_NONE) != 0) {
            throw std::runtime_error("no guarded memory");
        }
        data_ = base_ + body - sizeBytes;
    }
    ~GuardedBuffer() { munmap(base_, mappedBytes_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    const uint8_t* data() const { return data_; }

  private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t mappedBytes_ = 0;
};

TEST_F(Mp4MuxerTest, ReadsNothingBehindTheLastPixel) {
    for (int width = 16; width < 64; width += 2) {
        for (const int height : {2, 4, 16}) {
            const GuardedBuffer rgb(size_t{3} * static_cast<size_t>(width) *
                                    static_cast<size_t>(height));
            muxer_.open(path_, width, height, 30, 0, 0);
            muxer_.writeVideoFrameRgb24(rgb.data(), 3 * width);
            muxer_.close();
        }
    }
}

}  // namespace
}  // namespace pelora
