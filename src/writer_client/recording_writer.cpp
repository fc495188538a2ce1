#include "writer_client/recording_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <string_view>
#include <utility>

#include "base/clocks.h"
#include "base/contract_error.h"
#include "base/debug_log.h"
#include "pixels/yuv420.h"
#include "writer_wire/mp4_contract.h"

namespace pelora {
namespace {

using wire::AnswerKind;

// From an answer of the file's end to the end of the process.
constexpr int kEndTimeoutMs = 5000;
constexpr int kClosingFactor = 4;
constexpr int64_t kMostSilenceCountedMs = 1000;
constexpr int64_t kMostWaitingSoundSeconds = 10;
// A camera's frame is decoded before the next one is sent.
constexpr uint32_t kCameraSlots = 1;
constexpr const char* kSilent = "recording writer does not answer";

// A path that leads to one of this process's descriptors, as the writer has to spell it: what it
// has under their numbers is something else, for standard output nothing at all.
std::string pathForWriter(const std::string& path) {
    const std::string ours = "/proc/" + std::to_string(getpid()) + "/";
    const std::pair<std::string_view, std::string> names[] = {
        {"/dev/stdin", ours + "fd/0"},  {"/dev/stdout", ours + "fd/1"},
        {"/dev/stderr", ours + "fd/2"}, {"/dev/fd/", ours + "fd/"},
        {"/proc/thread-self/", ours},   {"/proc/self/", ours},
    };
    for (const auto& [name, meant] : names) {
        const bool isFolder = name.back() == '/';
        if (isFolder ? path.rfind(name, 0) == 0 : path == name) {
            return meant + path.substr(name.size());
        }
    }
    return path;
}

}  // namespace

RecordingWriter::RecordingWriter(ProgramImages programs, int silenceTimeoutMs)
    : programs_(std::move(programs)), silenceTimeoutMs_(silenceTimeoutMs) {
    try {
        start();
    } catch (const std::exception& error) {
        lost_ = error.what();
    }
}

RecordingWriter::~RecordingWriter() {
    try {
        close();
    } catch (const std::exception& error) {
        linuxDebugLog(std::string("RecordingWriter: close failed in destructor: ") + error.what());
    }
}

void RecordingWriter::start() {
    lost_.clear();
    UniqueFd writersEnd;
    socket_ = MessageSocket::pair(writersEnd);
    process_.start(programs_, writersEnd);
}

// What was lost is said once; the next try starts a new one.
void RecordingWriter::requireProcess() {
    if (!lost_.empty()) {
        throwContractError(std::exchange(lost_, {}));
    }
    if (!process_.runs()) {
        start();
    }
    for (;;) {
        switch (process_.waitForBeginning(silenceTimeoutMs_)) {
            case WriterProcess::Beginning::kBegun:
                return;
            case WriterProcess::Beginning::kRefused:
                start();
                break;
            case WriterProcess::Beginning::kNotYet:
                loseWriter(kSilent);
        }
    }
}

void RecordingWriter::prepareCamera(const CameraFormat& format) {
    requireProcess();
    wire::CameraFormatOrder message{};
    message.width = format.width;
    message.height = format.height;
    message.pixelFormat = format.pixelFormat;
    order(message);
    if (awaitReply(silenceTimeoutMs_) != AnswerKind::kCameraReady) {
        throwContractError(answers_.replyText());
    }
    camera_ = format;
}

void RecordingWriter::openForCamera(const std::string& outputPath,
                                    int fps,
                                    size_t largestFrameBytes) {
    const OpenParameters parameters{camera_.pictureWidth(), camera_.pictureHeight(), fps, 0, 0};
    openFile(outputPath, parameters, kCameraSlots, largestFrameBytes);
}

void RecordingWriter::open(const std::string& outputPath,
                           int width,
                           int height,
                           int fps,
                           int audioSampleRate,
                           int audioChannelCount) {
    openFile(outputPath, {width, height, fps, audioSampleRate, audioChannelCount},
             wire::kPictureSlots, 0);
}

// With 0 bytes a slot has what a converted picture takes.
void RecordingWriter::openFile(const std::string& outputPath,
                               const OpenParameters& parameters,
                               uint32_t pictureSlots,
                               uint64_t pictureSlotBytes) {
    mp4::checkSizes(outputPath, parameters.width, parameters.height, parameters.fps);
    if (open_) {
        throwContractError("Mp4Muxer.open called while already open");
    }
    mp4::checkAudioFormat(parameters.audioSampleRate, parameters.audioChannelCount);
    // No file has such a name, and an encoder no such size: this is what opening them would say.
    const std::string path = pathForWriter(outputPath);
    if (path.size() >= wire::kPathBytes || path.find('\0') != std::string::npos) {
        throwContractError("avio_open failed");
    }
    requireProcess();
    answers_.beginFile(pictureSlots);
    const int32_t width = std::min(parameters.width, wire::kLargestSide);
    const int32_t height = std::min(parameters.height, wire::kLargestSide);
    layout_ = {pictureSlotBytes > 0 ? pictureSlotBytes : wire::pictureLayout(width, height).bytes,
               pictureSlots};
    UniqueFd memoryFd;
    memory_ = SharedMemory::create(layout_.bytes(), memoryFd);
    wire::OpenOrder message{};
    message.width = width;
    message.height = height;
    message.fps = parameters.fps;
    message.audioSampleRate = parameters.audioSampleRate;
    message.audioChannelCount = parameters.audioChannelCount;
    message.pictureSlots = layout_.pictureSlots;
    message.pictureSlotBytes = layout_.pictureSlotBytes;
    message.crf = encoderOptions_.crf;
    std::fill(std::begin(message.preset), std::end(message.preset), '\0');
    encoderOptions_.preset.copy(message.preset, sizeof message.preset - 1);
    message.pathBytes = static_cast<uint32_t>(path.size());
    std::memcpy(message.path, path.data(), path.size());
    order(message, memoryFd.get());
    if (awaitReply(silenceTimeoutMs_) != AnswerKind::kOpened) {
        const std::string text = answers_.replyText();
        finish();
        throwContractError(text);
    }
    parameters_ = parameters;
    nextFrameNumber_ = 0;
    waitingSound_.clear();
    silentMs_ = 0;
    askedAtMs_ = monotonicNowMs();
    open_ = true;
}

void RecordingWriter::writeVideoFrameRgb24(const uint8_t* data, int strideBytes) {
    writeVideoFrameRgb24(data, strideBytes, nextFrameNumber_);
}

void RecordingWriter::writeVideoFrameRgb24(const uint8_t* data,
                                           int strideBytes,
                                           int64_t frameNumber) {
    mp4::checkPicture(open_, data, strideBytes, frameNumber, nextFrameNumber_);
    const uint32_t slot = awaitPictureSlot();
    const wire::PictureLayout picture = wire::pictureLayout(parameters_.width, parameters_.height);
    uint8_t* memory = memory_.at(layout_.pictureOffset(slot));
    convertRgb24ToYuv420(data, strideBytes, parameters_.width, parameters_.height,
                         {memory, memory + picture.cbOffset, memory + picture.crOffset,
                          static_cast<ptrdiff_t>(picture.lumaStrideBytes),
                          static_cast<ptrdiff_t>(picture.chromaStrideBytes)});
    writePicture(slot, frameNumber);
}

void RecordingWriter::writePicture(uint32_t slot, int64_t frameNumber) {
    wire::PictureOrder message{};
    message.slot = slot;
    message.frameNumber = frameNumber;
    order(message);
    lastPictureSlot_ = slot;
    nextFrameNumber_ = frameNumber + 1;
}

// It still lies in its slot: nothing was written since.
void RecordingWriter::repeatPicture(int64_t frameNumber) {
    mp4::checkPicture(open_, memory_ ? memory_.at(0) : nullptr, 1, frameNumber, nextFrameNumber_);
    listenWithoutWaiting();
    listenUntil(
        [this] {
            return answers_.hasPictureSlot(lastPictureSlot_) || !answers_.writeFailure().empty();
        },
        silenceTimeoutMs_);
    throwIfWritingFailed();
    answers_.takePictureSlot(lastPictureSlot_);
    writePicture(lastPictureSlot_, frameNumber);
}

// Who asks this never waits for the writer, and would not notice one that is stuck. A host that was
// stopped itself has no right to complain: what lies between two questions counts for a second at
// most.
bool RecordingWriter::hasPictureSlot() {
    pump();
    const bool has = answers_.hasPictureSlot();
    const int64_t nowMs = monotonicNowMs();
    silentMs_ = has ? 0 : silentMs_ + std::min(nowMs - askedAtMs_, kMostSilenceCountedMs);
    askedAtMs_ = nowMs;
    if (silentMs_ > silenceTimeoutMs_) {
        loseWriter(kSilent);
    }
    return has;
}

void RecordingWriter::pump() {
    listenWithoutWaiting();
    throwIfWritingFailed();
    sendWaitingSound(waitingSound_.size());
}

bool RecordingWriter::writeCameraFrame(const CameraFrame& frame, int64_t frameNumber) {
    mp4::checkPicture(open_, frame.data, 1, frameNumber, nextFrameNumber_);
    const size_t there = std::min<uint64_t>(frame.mappedBytes, layout_.pictureSlotBytes);
    const size_t filled =
        isMotionJpeg(camera_.pixelFormat) ? std::min(frame.bytesUsed, there) : there;
    wire::CameraFrameOrder message{};
    message.slot = awaitPictureSlot();
    std::memcpy(memory_.at(layout_.pictureOffset(message.slot)), frame.data, filled);
    message.frameNumber = frameNumber;
    message.bytesUsed = frame.bytesUsed;
    message.mappedBytes = there;
    order(message);
    listenUntil([this] { return answers_.hasReply() || !answers_.writeFailure().empty(); },
                silenceTimeoutMs_);
    throwIfWritingFailed();
    const bool came = answers_.takeReply() == AnswerKind::kCameraPicture;
    nextFrameNumber_ = came ? frameNumber + 1 : nextFrameNumber_;
    return came;
}

void RecordingWriter::writeAudioFrameInterleavedS16(const int16_t* samples,
                                                    int sampleCountPerChannel,
                                                    int channelCount,
                                                    int sampleRate) {
    mp4::checkSound(open_, samples, sampleCountPerChannel, channelCount, sampleRate,
                    parameters_.audioChannelCount, parameters_.audioSampleRate);
    listenWithoutWaiting();
    throwIfWritingFailed();
    const size_t count = static_cast<size_t>(sampleCountPerChannel) * parameters_.channels();
    const size_t sent = waitingSound_.empty() ? sendSound(samples, count) : 0;
    waitingSound_.insert(waitingSound_.end(), samples + sent, samples + count);
    sendWaitingSound(static_cast<size_t>(kMostWaitingSoundSeconds * sampleRate) *
                     parameters_.channels());
    throwIfWritingFailed();
}

// As many samples as there are slots for; how many.
size_t RecordingWriter::sendSound(const int16_t* samples, size_t count) {
    const size_t channels = parameters_.channels();
    const size_t slotSamples = wire::kAudioSlotBytes / (sizeof(int16_t) * channels) * channels;
    size_t sent = 0;
    while (sent < count && answers_.hasAudioSlot()) {
        const size_t part = std::min(count - sent, slotSamples);
        wire::AudioOrder message{};
        message.slot = *answers_.takeAudioSlot();
        message.samplesPerChannel = static_cast<int32_t>(part / channels);
        std::memcpy(memory_.at(layout_.audioOffset(message.slot)), samples + sent,
                    part * sizeof(int16_t));
        order(message);
        sent += part;
    }
    return sent;
}

// Waits for slots until no more than that is left, or writing has failed.
void RecordingWriter::sendWaitingSound(size_t mostLeft) {
    while (!waitingSound_.empty() && answers_.writeFailure().empty()) {
        const size_t sent = sendSound(waitingSound_.data(), waitingSound_.size());
        waitingSound_.erase(waitingSound_.begin(),
                            waitingSound_.begin() + static_cast<ptrdiff_t>(sent));
        if (waitingSound_.size() <= mostLeft) {
            return;
        }
        listenUntil([this] { return answers_.hasAudioSlot() || !answers_.writeFailure().empty(); },
                    silenceTimeoutMs_);
    }
}

void RecordingWriter::close() {
    if (!open_) {
        // A program that was started for nothing.
        finish();
        return;
    }
    open_ = false;
    if (!lost_.empty()) {
        throwContractError(std::exchange(lost_, {}));
    }
    sendWaitingSound(0);
    wire::CloseOrder message{};
    order(message);
    const AnswerKind reply = awaitReply(kClosingFactor * silenceTimeoutMs_);
    const std::string closing = reply == AnswerKind::kClosed ? "" : answers_.replyText();
    const std::string writing = answers_.writeFailure();
    finish();
    if (!writing.empty() || !closing.empty()) {
        throwContractError(writing.empty() ? closing : writing);
    }
}

// Lets go of the process and everything shared with it. One that has no file is ended at once; one
// that has closed its file ends by itself.
void RecordingWriter::finish() {
    socket_.close();
    if (memory_) {
        process_.waitForEnd(kEndTimeoutMs);
        memory_ = SharedMemory();
    }
    process_.kill();
}

template <typename Order>
void RecordingWriter::order(Order& order, int passed) {
    order.head = {Order::kKind, linuxDebugLogEnabled() ? 1U : 0U};
    if (!socket_.sendWhole(order, silenceTimeoutMs_, passed)) {
        // What the writer said last is still to be read, and tells more than that it is gone.
        listenUntil([] { return false; }, silenceTimeoutMs_);
    }
}

// Takes one message. False when none came in time.
bool RecordingWriter::listen(int timeoutMs) {
    char message[wire::kLargestAnswerBytes + 1];
    size_t bytes = 0;
    switch (socket_.receive(message, sizeof message, bytes, timeoutMs)) {
        case Received::kNothing:
            return false;
        case Received::kEnd:
            process_.waitForEnd(kEndTimeoutMs);
            loseWriter(process_.howItEnded());
        case Received::kMessage:
            silentMs_ = 0;
            break;
    }
    if (!answers_.take(message, bytes)) {
        loseWriter("recording writer gave an answer that makes no sense");
    }
    return true;
}

void RecordingWriter::listenWithoutWaiting() {
    if (!lost_.empty()) {
        throwContractError(lost_);
    }
    while (listen(0)) {
    }
}

template <typename Condition>
void RecordingWriter::listenUntil(Condition condition, int timeoutMs) {
    while (!condition()) {
        if (!listen(timeoutMs)) {
            loseWriter(kSilent);
        }
    }
}

AnswerKind RecordingWriter::awaitReply(int timeoutMs) {
    listenUntil([this] { return answers_.hasReply(); }, timeoutMs);
    return *answers_.takeReply();
}

uint32_t RecordingWriter::awaitPictureSlot() {
    listenWithoutWaiting();
    listenUntil([this] { return answers_.hasPictureSlot() || !answers_.writeFailure().empty(); },
                silenceTimeoutMs_);
    throwIfWritingFailed();
    return *answers_.takePictureSlot();
}

void RecordingWriter::throwIfWritingFailed() const {
    if (!answers_.writeFailure().empty()) {
        throwContractError(answers_.writeFailure());
    }
}

// A writer that is stuck is ended: one that woke later would write into a file that its host has
// given up, and may have begun anew.
void RecordingWriter::loseWriter(const std::string& reason) {
    process_.kill();
    socket_.close();
    memory_ = SharedMemory();
    const std::string text = answers_.writeFailure().empty() ? reason : answers_.writeFailure();
    if (open_) {
        lost_ = text;
    }
    throwContractError(text);
}

}  // namespace pelora
