#include "writer_client/writer_answers.h"

#include <algorithm>
#include <cstring>

namespace pelora {
namespace {

using wire::AnswerKind;

template <size_t Size>
std::optional<uint32_t> takeFree(std::array<bool, Size>& busy, uint32_t count) {
    for (uint32_t slot = 0; slot < count; ++slot) {
        if (!busy.at(slot)) {
            busy.at(slot) = true;
            return slot;
        }
    }
    return std::nullopt;
}

// Only a slot that the writer holds can be given back.
template <size_t Size>
bool giveBack(std::array<bool, Size>& busy, uint32_t slot) {
    if (slot >= Size || !busy.at(slot)) {
        return false;
    }
    busy.at(slot) = false;
    return true;
}

}  // namespace

void WriterAnswers::beginFile(uint32_t pictureSlots) {
    *this = {};
    pictureSlots_ = std::min(pictureSlots, wire::kMostPictureSlots);
}

bool WriterAnswers::take(const void* message, size_t bytes) {
    wire::Answer answer{};
    if (bytes == sizeof(wire::FailedAnswer)) {
        return takeFailure(message);
    }
    if (bytes != sizeof answer) {
        return false;
    }
    std::memcpy(&answer, message, sizeof answer);
    switch (answer.kind) {
        case AnswerKind::kPictureSlotFree:
            return giveBack(pictureBusy_, answer.value);
        case AnswerKind::kAudioSlotFree:
            return giveBack(audioBusy_, answer.value);
        case AnswerKind::kCameraReady:
        case AnswerKind::kOpened:
        case AnswerKind::kCameraPicture:
        case AnswerKind::kNoCameraPicture:
        case AnswerKind::kClosed:
            reply_ = answer.kind;
            return true;
        case AnswerKind::kFailed:
        case AnswerKind::kWriteFailed:
            break;  // these have texts
    }
    return false;
}

bool WriterAnswers::takeFailure(const void* message) {
    const auto* bytes = static_cast<const char*>(message);
    wire::Answer head{};
    static_assert(offsetof(wire::FailedAnswer, textBytes) == offsetof(wire::Answer, value));
    std::memcpy(&head, bytes, sizeof head);
    if (head.value == 0 || head.value > wire::kTextBytes) {
        return false;
    }
    const std::string text(bytes + offsetof(wire::FailedAnswer, text), head.value);
    if (head.kind == AnswerKind::kFailed) {
        reply_ = head.kind;
        replyText_ = text;
        return true;
    }
    if (head.kind == AnswerKind::kWriteFailed) {
        if (writeFailure_.empty()) {
            writeFailure_ = text;
        }
        return true;
    }
    return false;
}

std::optional<uint32_t> WriterAnswers::takePictureSlot() {
    return takeFree(pictureBusy_, pictureSlots_);
}

std::optional<uint32_t> WriterAnswers::takeAudioSlot() {
    return takeFree(audioBusy_, wire::kAudioSlots);
}

bool WriterAnswers::takePictureSlot(uint32_t slot) {
    if (!hasPictureSlot(slot)) {
        return false;
    }
    pictureBusy_.at(slot) = true;
    return true;
}

bool WriterAnswers::hasPictureSlot(uint32_t slot) const {
    return slot < pictureSlots_ && !pictureBusy_.at(slot);
}

bool WriterAnswers::hasPictureSlot() const {
    const auto* end = pictureBusy_.begin() + pictureSlots_;
    return std::find(pictureBusy_.begin(), end, false) != end;
}

bool WriterAnswers::hasAudioSlot() const {
    return std::find(audioBusy_.begin(), audioBusy_.end(), false) != audioBusy_.end();
}

std::optional<wire::AnswerKind> WriterAnswers::takeReply() {
    const auto reply = reply_;
    reply_.reset();
    return reply;
}

}  // namespace pelora
