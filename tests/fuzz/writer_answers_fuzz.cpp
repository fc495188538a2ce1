// Answers as no writer of ours would give them: slots are only given back that were taken, and no
// text is longer than it came.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "writer_client/writer_answers.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pelora;
    if (size < 1) {
        return 0;
    }
    WriterAnswers answers;
    const uint32_t slots = data[0] % (wire::kMostPictureSlots + 1);
    answers.beginFile(slots);
    ++data;
    --size;
    uint16_t bytes = 0;
    while (size >= sizeof bytes) {
        std::memcpy(&bytes, data, sizeof bytes);
        data += sizeof bytes;
        size -= sizeof bytes;
        answers.takePictureSlot();
        answers.takeAudioSlot();
        std::vector<uint8_t> message(bytes % (wire::kLargestAnswerBytes + 2));
        const size_t given = std::min(message.size(), size);
        std::memcpy(message.data(), data, given);
        data += given;
        size -= given;
        if (!answers.take(message.data(), message.size())) {
            break;
        }
        require(answers.replyText().size() <= wire::kTextBytes);
        require(answers.writeFailure().size() <= wire::kTextBytes);
        answers.takeReply();
    }
    uint32_t left = 0;
    while (answers.takePictureSlot()) {
        ++left;
    }
    require(left <= slots);
    return 0;
}
