// What a recording writer has answered, taken from its messages and checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "writer_wire/wire.h"

namespace pelora {

// Which slots are free, what failed, and the last answer that was waited for. Not thread-safe.
class WriterAnswers {
  public:
    // A new file begins: so many slots, all free.
    void beginFile(uint32_t pictureSlots);

    // Takes one message. False when no writer of ours would send it: nothing has changed then.
    bool take(const void* message, size_t bytes);

    // A slot that is free becomes the writer's. Nothing when none is.
    std::optional<uint32_t> takePictureSlot();
    std::optional<uint32_t> takeAudioSlot();
    // That one. False when it is the writer's.
    bool takePictureSlot(uint32_t slot);
    bool hasPictureSlot() const;
    bool hasPictureSlot(uint32_t slot) const;
    bool hasAudioSlot() const;

    // The answer to the order that is waited for, once.
    std::optional<wire::AnswerKind> takeReply();
    bool hasReply() const { return reply_.has_value(); }
    // The text that came with a reply of kFailed.
    const std::string& replyText() const { return replyText_; }
    // What kept a picture or sound from being written. Empty: nothing did.
    const std::string& writeFailure() const { return writeFailure_; }

  private:
    bool takeFailure(const void* message);

    uint32_t pictureSlots_ = 0;
    std::array<bool, wire::kMostPictureSlots> pictureBusy_{};
    std::array<bool, wire::kAudioSlots> audioBusy_{};
    std::optional<wire::AnswerKind> reply_;
    std::string replyText_;
    std::string writeFailure_;
};

}  // namespace pelora
