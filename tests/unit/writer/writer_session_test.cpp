#include "writer/writer_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/debug_log.h"
#include "rig/temporary_folder.h"
#include "writer_wire/shared_memory.h"

namespace pelora {
namespace {

using testing::ElementsAre;
using wire::AnswerKind;
using wire::OrderKind;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr const char* kNonsense = "recording writer got an order that makes no sense";

class WriterSessionTest : public testing::Test {
  protected:
    template <typename Order>
    bool take(Order order, bool withMemory = false) {
        order.head.kind = Order::kKind;
        UniqueFd passed;
        if (withMemory) {
            memory_ = SharedMemory::create(memoryBytes_, passed);
        }
        return session_.take(&order, sizeof order, std::move(passed));
    }
    wire::OpenOrder opening() const {
        wire::OpenOrder order{};
        order.width = kWidth;
        order.height = kHeight;
        order.fps = 30;
        order.pictureSlots = 3;
        order.pictureSlotBytes = wire::pictureLayout(kWidth, kHeight).bytes;
        order.pathBytes = static_cast<uint32_t>(path_.size());
        std::memcpy(order.path, path_.data(), path_.size());
        return order;
    }

    rig::TemporaryFolder folder_;
    const std::string path_ = folder_.file("out.mp4");
    size_t memoryBytes_ = wire::MemoryLayout{wire::pictureLayout(kWidth, kHeight).bytes, 3}.bytes();
    SharedMemory memory_;
    std::vector<AnswerKind> answers_;
    std::string text_;
    WriterSession session_{[this](const void* message, size_t bytes) {
        wire::FailedAnswer answer{};
        std::memcpy(&answer, message, bytes);
        answers_.push_back(answer.kind);
        if (bytes == sizeof answer) {
            text_.assign(answer.text, answer.textBytes);
        }
    }};
};

TEST_F(WriterSessionTest, WritesAFileAndGivesEverySlotBack) {
    wire::OpenOrder order = opening();
    order.audioSampleRate = 48000;
    order.audioChannelCount = 2;
    ASSERT_TRUE(take(order, true)) << text_;
    wire::PictureOrder picture{};
    picture.slot = 2;
    ASSERT_TRUE(take(picture));
    wire::AudioOrder sound{};
    sound.slot = 15;
    sound.samplesPerChannel = 8192;
    ASSERT_TRUE(take(sound));
    EXPECT_FALSE(take(wire::CloseOrder{}));
    EXPECT_THAT(answers_, ElementsAre(AnswerKind::kOpened, AnswerKind::kPictureSlotFree,
                                      AnswerKind::kAudioSlotFree, AnswerKind::kClosed));
    EXPECT_GT(std::filesystem::file_size(path_), 500U);
}

TEST_F(WriterSessionTest, FinishesTheFileOfAHostThatWentWithoutAWord) {
    ASSERT_TRUE(take(opening(), true));
    ASSERT_TRUE(take(wire::PictureOrder{}));
    session_.finish();
    EXPECT_GT(std::filesystem::file_size(path_), 500U);
}

TEST_F(WriterSessionTest, WritesDebugLinesWhenItsHostDoes) {
    wire::OpenOrder order = opening();
    order.head.debugLog = 1;
    ASSERT_TRUE(take(order, true));
    EXPECT_TRUE(linuxDebugLogEnabled());
    // The host's environment may change at any time: each order says it anew.
    ASSERT_TRUE(take(wire::PictureOrder{}));
    EXPECT_FALSE(linuxDebugLogEnabled());
}

TEST_F(WriterSessionTest, WritesNothingAfterAFailureAndTellsOfItOnce) {
    ASSERT_TRUE(take(opening(), true));
    wire::PictureOrder picture{};
    picture.frameNumber = 5;
    ASSERT_TRUE(take(picture));
    ASSERT_TRUE(take(picture));  // the same number once more
    picture.frameNumber = 6;
    ASSERT_TRUE(take(picture));
    EXPECT_THAT(answers_, ElementsAre(AnswerKind::kOpened, AnswerKind::kPictureSlotFree,
                                      AnswerKind::kWriteFailed, AnswerKind::kPictureSlotFree,
                                      AnswerKind::kPictureSlotFree));
    EXPECT_EQ(text_, "Mp4Muxer.writeVideoFrameRgb24 requires frameNumber to increase");
}

TEST_F(WriterSessionTest, RefusesToOpenWhatMakesNoSense) {
    const auto refuses = [this](wire::OpenOrder order, bool withMemory = true) {
        WriterSessionTest::text_.clear();
        return !take(order, withMemory) && text_ == kNonsense;
    };
    EXPECT_TRUE(refuses(opening(), false));
    wire::OpenOrder order = opening();
    order.pictureSlots = 0;
    EXPECT_TRUE(refuses(order));
    order.pictureSlots = wire::kMostPictureSlots + 1;
    EXPECT_TRUE(refuses(order));
    order.pictureSlots = 4;  // more than the memory has
    EXPECT_TRUE(refuses(order));
    order = opening();
    order.pictureSlotBytes -= 1;
    EXPECT_TRUE(refuses(order));
    order.pictureSlotBytes = ~uint64_t{0};
    EXPECT_TRUE(refuses(order));
    order = opening();
    order.width = wire::kLargestSide + 2;
    EXPECT_TRUE(refuses(order));
    order.width = -2;
    EXPECT_TRUE(refuses(order));
    order = opening();
    order.pathBytes = wire::kPathBytes;
    EXPECT_TRUE(refuses(order));
    order = opening();
    order.path[1] = '\0';
    EXPECT_TRUE(refuses(order));
    order = opening();
    order.preset[0] = 'M';
    EXPECT_TRUE(refuses(order));
    std::memset(order.preset, 'm', sizeof order.preset);
    EXPECT_TRUE(refuses(order));
    order = opening();
    order.crf = 52;
    EXPECT_TRUE(refuses(order));
    order.crf = std::nan("");
    EXPECT_TRUE(refuses(order));
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(WriterSessionTest, EndsAtOrdersThatMakeNoSense) {
    EXPECT_FALSE(session_.take("", 0, UniqueFd()));
    EXPECT_FALSE(take(wire::PictureOrder{}));  // before any file
    EXPECT_FALSE(take(wire::AudioOrder{}));
    EXPECT_FALSE(take(wire::CameraFrameOrder{}));
    const wire::OrderHead unknown{static_cast<OrderKind>(77), 0};
    EXPECT_FALSE(session_.take(&unknown, sizeof unknown, UniqueFd()));
    const wire::OrderHead cut{OrderKind::kPicture, 0};
    EXPECT_FALSE(session_.take(&cut, sizeof cut, UniqueFd()));

    ASSERT_TRUE(take(opening(), true));
    wire::PictureOrder picture{};
    picture.slot = 3;
    EXPECT_FALSE(take(picture));
    picture.slot = ~0U;
    EXPECT_FALSE(take(picture));
    EXPECT_FALSE(take(wire::CameraFrameOrder{}));  // no camera's file
    EXPECT_FALSE(take(wire::AudioOrder{}));        // no sound
    EXPECT_FALSE(take(opening(), true));           // open already
}

TEST_F(WriterSessionTest, BoundsSoundByItsSlot) {
    wire::OpenOrder order = opening();
    order.audioSampleRate = 48000;
    order.audioChannelCount = 2;
    ASSERT_TRUE(take(order, true));
    wire::AudioOrder sound{};
    for (const int samples : {0, -1, 8193, std::numeric_limits<int>::max()}) {
        sound.samplesPerChannel = samples;
        EXPECT_FALSE(take(sound)) << samples;
    }
    sound.samplesPerChannel = 8192;
    EXPECT_TRUE(take(sound));
    sound.slot = wire::kAudioSlots;
    EXPECT_FALSE(take(sound));
}

TEST_F(WriterSessionTest, BoundsACamerasFrameByItsSlot) {
    constexpr uint32_t kYuyv = 0x56595559;
    wire::CameraFormatOrder format{};
    format.width = 0;
    EXPECT_FALSE(take(format));
    EXPECT_EQ(text_, kNonsense);
    format.width = kWidth;
    format.height = kHeight;
    format.pixelFormat = kYuyv;
    ASSERT_TRUE(take(format));
    wire::OpenOrder order = opening();
    order.pictureSlots = 1;
    order.pictureSlotBytes = size_t{2} * kWidth * kHeight;
    ASSERT_TRUE(take(order, true)) << text_;
    wire::CameraFrameOrder frame{};
    frame.bytesUsed = frame.mappedBytes = order.pictureSlotBytes;
    answers_.clear();
    ASSERT_TRUE(take(frame));
    EXPECT_THAT(answers_, ElementsAre(AnswerKind::kPictureSlotFree, AnswerKind::kCameraPicture));
    frame.mappedBytes = order.pictureSlotBytes + 1;
    EXPECT_FALSE(take(frame));
    EXPECT_FALSE(take(wire::PictureOrder{}));  // a camera's file has no other pictures
}

TEST_F(WriterSessionTest, OpensACamerasFileInTheCamerasSizeAlone) {
    constexpr uint32_t kYuyv = 0x56595559;
    wire::CameraFormatOrder format{};
    format.width = kWidth + 1;  // an odd side loses its last column
    format.height = kHeight - 5;
    format.pixelFormat = kYuyv;
    ASSERT_TRUE(take(format));
    // The decoder's picture would be smaller than what the encoder reads.
    EXPECT_FALSE(take(opening(), true));
    EXPECT_EQ(text_, kNonsense);
    wire::OpenOrder order = opening();
    order.height = kHeight - 6;
    EXPECT_TRUE(take(order, true)) << text_;
}

}  // namespace
}  // namespace pelora
