#include "writer/writer_session.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "base/environment.h"
#include "writer_wire/encoder_options.h"

namespace pelora {
namespace {

using wire::AnswerKind;
using wire::OrderKind;

// One order of its own kind, if the message is one.
template <typename Order>
bool readOrder(const void* message, size_t bytes, Order& order) {
    if (bytes != sizeof order) {
        return false;
    }
    std::memcpy(&order, message, sizeof order);
    return true;
}

constexpr const char* kNonsense = "recording writer got an order that makes no sense";

}  // namespace

bool WriterSession::take(const void* message, size_t bytes, UniqueFd passed) {
    wire::OrderHead head{};
    if (bytes < sizeof head) {
        return false;
    }
    std::memcpy(&head, message, sizeof head);
    setDebugLogWanted(head.debugLog != 0);
    switch (head.kind) {
        case OrderKind::kCameraFormat: {
            wire::CameraFormatOrder order{};
            return readOrder(message, bytes, order) && takeCameraFormat(order);
        }
        case OrderKind::kOpen: {
            wire::OpenOrder order{};
            return readOrder(message, bytes, order) && takeOpen(order, passed);
        }
        case OrderKind::kPicture: {
            wire::PictureOrder order{};
            return readOrder(message, bytes, order) && takePicture(order);
        }
        case OrderKind::kCameraFrame: {
            wire::CameraFrameOrder order{};
            return readOrder(message, bytes, order) && takeCameraFrame(order);
        }
        case OrderKind::kAudio: {
            wire::AudioOrder order{};
            return readOrder(message, bytes, order) && takeSound(order);
        }
        case OrderKind::kClose:
            if (bytes == sizeof(wire::CloseOrder)) {
                close();
            }
            return false;
    }
    return false;
}

void WriterSession::finish() noexcept {
    try {
        muxer_.close();
    } catch (const std::exception& error) {
        linuxDebugLog(std::string("RecordingWriter: close failed: ") + error.what());
    }
}

bool WriterSession::takeCameraFormat(const wire::CameraFormatOrder& order) {
    if (muxer_.isOpen() || order.width < 1 || order.width > wire::kLargestCameraSide ||
        order.height < 1 || order.height > wire::kLargestCameraSide) {
        answerFailure(AnswerKind::kFailed, kNonsense);
        return false;
    }
    camera_ = {order.width, order.height, order.pixelFormat};
    try {
        decoder_ = makeCameraFrameDecoder(camera_);
    } catch (const std::exception& error) {
        answerFailure(AnswerKind::kFailed, error.what());
        return false;
    }
    answer(AnswerKind::kCameraReady);
    return true;
}

bool WriterSession::takeOpen(const wire::OpenOrder& order, const UniqueFd& memory) {
    const bool sane = !muxer_.isOpen() && order.pathBytes < wire::kPathBytes && order.width > 0 &&
                      order.width <= wire::kLargestSide && order.height > 0 &&
                      order.height <= wire::kLargestSide &&
                      std::memchr(order.path, '\0', order.pathBytes) == nullptr &&
                      (!decoder_ || (order.width == camera_.pictureWidth() &&
                                     order.height == camera_.pictureHeight())) &&
                      std::memchr(order.preset, '\0', sizeof order.preset) != nullptr &&
                      isEncoderPreset(order.preset) && order.crf >= 0 && order.crf <= kLargestCrf;
    // A camera's slots hold what its device sends, whatever size that is.
    const uint64_t pictureBytes =
        sane && !decoder_ ? wire::pictureLayout(order.width, order.height).bytes : 0;
    if (!sane || !memory_.map(order, memory, pictureBytes)) {
        answerFailure(AnswerKind::kFailed, kNonsense);
        return false;
    }
    try {
        muxer_.open(std::string(order.path, order.pathBytes), order.width, order.height, order.fps,
                    order.audioSampleRate, order.audioChannelCount, {order.preset, order.crf});
    } catch (const std::exception& error) {
        answerFailure(AnswerKind::kFailed, error.what());
        return false;
    }
    width_ = order.width;
    height_ = order.height;
    audioSampleRate_ = order.audioSampleRate;
    audioChannelCount_ = order.audioChannelCount;
    answer(AnswerKind::kOpened);
    return true;
}

// Runs what writes. After a failure nothing is written any more, but for the file's end; the host
// hears of it once. Whether this went well.
template <typename Operation>
bool WriterSession::write(Operation operation) {
    if (writeFailed_) {
        return false;
    }
    try {
        operation();
        return true;
    } catch (const std::exception& error) {
        writeFailed_ = true;
        answerFailure(AnswerKind::kWriteFailed, error.what());
        return false;
    }
}

bool WriterSession::takePicture(const wire::PictureOrder& order) {
    const uint8_t* slot = memory_.pictureSlot(order.slot);
    if (slot == nullptr || !muxer_.isOpen() || decoder_) {
        return false;
    }
    const wire::PictureLayout layout = wire::pictureLayout(width_, height_);
    write([&] {
        muxer_.writeVideoFrameYuv420(
            {slot, slot + layout.cbOffset, slot + layout.crOffset,
             static_cast<int>(layout.lumaStrideBytes), static_cast<int>(layout.chromaStrideBytes)},
            order.frameNumber);
    });
    answer(AnswerKind::kPictureSlotFree, order.slot);
    return true;
}

// The answer goes out between decoding and encoding, so that the next frame can come meanwhile.
bool WriterSession::takeCameraFrame(const wire::CameraFrameOrder& order) {
    const uint8_t* slot = memory_.pictureSlot(order.slot);
    if (slot == nullptr || !muxer_.isOpen() || !decoder_ ||
        order.mappedBytes > memory_.pictureSlotBytes()) {
        return false;
    }
    bool came = false;
    const bool decoded = write([&] {
        came = decoder_->decode({slot, order.bytesUsed, order.mappedBytes}, rgb_);
    });
    answer(AnswerKind::kPictureSlotFree, order.slot);
    if (decoded) {
        answer(came ? AnswerKind::kCameraPicture : AnswerKind::kNoCameraPicture);
    }
    if (came) {
        write([&] {
            muxer_.writeVideoFrameRgb24(rgb_.data(), 3 * camera_.pictureWidth(), order.frameNumber);
        });
    }
    return true;
}

bool WriterSession::takeSound(const wire::AudioOrder& order) {
    const uint8_t* slot = memory_.audioSlot(order.slot);
    const auto frameBytes = sizeof(int16_t) * static_cast<size_t>(audioChannelCount_);
    if (slot == nullptr || audioChannelCount_ < 1 || order.samplesPerChannel < 1 ||
        static_cast<size_t>(order.samplesPerChannel) > wire::kAudioSlotBytes / frameBytes) {
        return false;
    }
    write([&] {
        muxer_.writeAudioFrameInterleavedS16(reinterpret_cast<const int16_t*>(slot),
                                             order.samplesPerChannel, audioChannelCount_,
                                             audioSampleRate_);
    });
    answer(AnswerKind::kAudioSlotFree, order.slot);
    return true;
}

void WriterSession::close() {
    try {
        muxer_.close();
    } catch (const std::exception& error) {
        answerFailure(AnswerKind::kFailed, error.what());
        return;
    }
    answer(AnswerKind::kClosed);
}

void WriterSession::answer(AnswerKind kind, uint32_t value) {
    const wire::Answer message{kind, value};
    send_(&message, sizeof message);
}

void WriterSession::answerFailure(AnswerKind kind, const std::string& text) {
    wire::FailedAnswer message{};
    message.kind = kind;
    message.textBytes = static_cast<uint32_t>(std::min(text.size(), wire::kTextBytes));
    std::memcpy(message.text, text.data(), message.textBytes);
    send_(&message, sizeof message);
}

}  // namespace pelora
