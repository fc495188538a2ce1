// What the recording writer does for its host: takes orders, writes the file, answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "muxer/mp4_muxer.h"
#include "writer/camera_frame_decoder.h"
#include "writer/writer_memory.h"
#include "writer_wire/wire.h"

namespace pelora {

// Lives on the writer's one thread. Takes nothing on trust: an order that no host of ours would
// give ends the session, with the file closed.
class WriterSession {
  public:
    // Sends a message to the host; one that is gone is no failure.
    using Send = std::function<void(const void* message, size_t bytes)>;

    explicit WriterSession(Send send) : send_(std::move(send)) {}

    // Does what one message says. `passed` is the descriptor that came with it, if any. False when
    // the session is over.
    bool take(const void* message, size_t bytes, UniqueFd passed);
    // The host is gone: the file is finished with what has come.
    void finish() noexcept;

  private:
    bool takeCameraFormat(const wire::CameraFormatOrder& order);
    bool takeOpen(const wire::OpenOrder& order, const UniqueFd& memory);
    bool takePicture(const wire::PictureOrder& order);
    bool takeCameraFrame(const wire::CameraFrameOrder& order);
    bool takeSound(const wire::AudioOrder& order);
    void close();
    template <typename Operation>
    bool write(Operation operation);
    void answer(wire::AnswerKind kind, uint32_t value = 0);
    void answerFailure(wire::AnswerKind kind, const std::string& text);

    Send send_;
    Mp4Muxer muxer_;
    WriterMemory memory_;
    int width_ = 0;
    int height_ = 0;
    int audioSampleRate_ = 0;
    int audioChannelCount_ = 0;
    CameraFormat camera_;
    std::unique_ptr<CameraFrameDecoder> decoder_;
    std::vector<uint8_t> rgb_;  // a camera's picture
    bool writeFailed_ = false;
};

}  // namespace pelora
