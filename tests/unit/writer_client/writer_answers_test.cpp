#include "writer_client/writer_answers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pelora {
namespace {

using wire::AnswerKind;

class WriterAnswersTest : public testing::Test {
  protected:
    WriterAnswersTest() { answers_.beginFile(2); }
    bool take(AnswerKind kind, uint32_t value = 0) {
        const wire::Answer answer{kind, value};
        return answers_.take(&answer, sizeof answer);
    }
    bool takeFailure(AnswerKind kind, const std::string& text, uint32_t textBytes) {
        wire::FailedAnswer answer{kind, textBytes, {}};
        std::memcpy(answer.text, text.data(), text.size());
        return answers_.take(&answer, sizeof answer);
    }

    WriterAnswers answers_;
};

TEST_F(WriterAnswersTest, GiveBackOnlySlotsThatWereTaken) {
    EXPECT_FALSE(take(AnswerKind::kPictureSlotFree, 0));
    EXPECT_EQ(answers_.takePictureSlot(), 0U);
    EXPECT_EQ(answers_.takePictureSlot(), 1U);
    EXPECT_EQ(answers_.takePictureSlot(), std::nullopt);
    EXPECT_FALSE(answers_.hasPictureSlot());
    EXPECT_FALSE(take(AnswerKind::kPictureSlotFree, 2));
    EXPECT_FALSE(take(AnswerKind::kPictureSlotFree, ~0U));
    EXPECT_TRUE(take(AnswerKind::kPictureSlotFree, 1));
    EXPECT_FALSE(take(AnswerKind::kPictureSlotFree, 1));
    EXPECT_EQ(answers_.takePictureSlot(), 1U);
    EXPECT_FALSE(take(AnswerKind::kAudioSlotFree, 0));
    for (uint32_t slot = 0; slot < wire::kAudioSlots; ++slot) {
        EXPECT_EQ(answers_.takeAudioSlot(), slot);
    }
    EXPECT_FALSE(answers_.hasAudioSlot());
    EXPECT_FALSE(take(AnswerKind::kAudioSlotFree, wire::kAudioSlots));
    EXPECT_TRUE(take(AnswerKind::kAudioSlotFree, 7));
    EXPECT_EQ(answers_.takeAudioSlot(), 7U);
}

TEST_F(WriterAnswersTest, HandOutTheSlotThatIsAskedForWhileItIsFree) {
    answers_.beginFile(2);
    EXPECT_FALSE(answers_.takePictureSlot(2));
    EXPECT_TRUE(answers_.hasPictureSlot(1));
    EXPECT_TRUE(answers_.takePictureSlot(1));
    EXPECT_FALSE(answers_.hasPictureSlot(1));
    EXPECT_FALSE(answers_.takePictureSlot(1));
    EXPECT_TRUE(take(AnswerKind::kPictureSlotFree, 1));
    EXPECT_TRUE(answers_.takePictureSlot(1));
    EXPECT_EQ(answers_.takePictureSlot(), 0U);
}

TEST_F(WriterAnswersTest, HandOutAReplyOnce) {
    EXPECT_TRUE(take(AnswerKind::kOpened));
    EXPECT_TRUE(answers_.hasReply());
    EXPECT_EQ(answers_.takeReply(), AnswerKind::kOpened);
    EXPECT_EQ(answers_.takeReply(), std::nullopt);
}

TEST_F(WriterAnswersTest, KeepTheFirstFailureToWrite) {
    EXPECT_TRUE(takeFailure(AnswerKind::kWriteFailed, "first", 5));
    EXPECT_TRUE(takeFailure(AnswerKind::kWriteFailed, "second", 6));
    EXPECT_EQ(answers_.writeFailure(), "first");
    EXPECT_FALSE(answers_.hasReply());
    EXPECT_TRUE(takeFailure(AnswerKind::kFailed, "at the end", 10));
    EXPECT_EQ(answers_.takeReply(), AnswerKind::kFailed);
    EXPECT_EQ(answers_.replyText(), "at the end");
    answers_.beginFile(1);
    EXPECT_EQ(answers_.writeFailure(), "");
}

TEST_F(WriterAnswersTest, RefuseWhatNoWriterWouldSend) {
    EXPECT_FALSE(answers_.take("", 0));
    EXPECT_FALSE(answers_.take("abc", 3));
    EXPECT_FALSE(take(static_cast<AnswerKind>(0)));
    EXPECT_FALSE(take(static_cast<AnswerKind>(1000)));
    EXPECT_FALSE(take(AnswerKind::kFailed));  // without its text
    EXPECT_FALSE(takeFailure(AnswerKind::kOpened, "text", 4));
    EXPECT_FALSE(takeFailure(AnswerKind::kFailed, "", 0));
    EXPECT_FALSE(takeFailure(AnswerKind::kFailed, "", wire::kTextBytes + 1));
    EXPECT_FALSE(answers_.hasReply());
}

}  // namespace
}  // namespace pelora
