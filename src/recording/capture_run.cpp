#include "recording/capture_run.h"

#include <sys/stat.h>
#include <algorithm>
#include <exception>
#include <utility>

#include "audio/audio_mixer.h"
#include "base/clocks.h"
#include "base/contract_error.h"
#include "base/debug_log.h"
#include "writer_client/recording_writer.h"

namespace pelora {
namespace {

constexpr int64_t kFramesPerLogLine = 30;
constexpr int64_t kNsPerMs = 1'000'000;
// Sound that was heard just before the end is delivered with the device's next portion: it is
// waited for, at most so long, in rounds of so long.
constexpr int64_t kLongestTailNs = 200 * kNsPerMs;
constexpr int64_t kTailRoundNs = 5 * kNsPerMs;

// For what is done after a failure: if it fails too, that is only logged, and the first failure is
// the one that is reported.
template <typename Operation>
void runAndLogFailure(const char* what, Operation operation) noexcept {
    try {
        try {
            operation();
        } catch (const std::exception& error) {
            linuxDebugLog(std::string("ScreenRecorder.captureLoop: ") + what +
                          " failed too: " + error.what());
        }
    } catch (...) {  // no memory for the line, or nothing that has a text
    }
}

}  // namespace

CaptureRun::CaptureRun(const CaptureOrders& orders, std::unique_ptr<RecordingWriter> file) noexcept
    : orders_(orders), file_(std::move(file)) {}

CaptureRun::~CaptureRun() = default;

void CaptureRun::record(const std::function<void(int64_t)>& started) {
    linuxDebugLog("ScreenRecorder.captureLoop: prepareCapture begin");
    orders_.source.prepareCapture(orders_.targetWidth);
    linuxDebugLog("ScreenRecorder.captureLoop: prepareCapture done");
    const auto [width, height] = orders_.source.encodeResolution();
    startAudio();
    openFile(width, height);
    started(wallClockNowMs());
    recordFrames();
    pacer_->stop(monotonicNowNs());
    if (audio_) {
        finishSound();
        audio_->stop();
    }
    finishPictures();
    publishStatistics();
    orders_.source.releaseCapture();
    file_->close();
}

void CaptureRun::startAudio() {
    audio_ = openSound(orders_.audioInputs, orders_.openAudio);
    if (audio_) {
        audio_->start(&orders_.stopRequested);
    }
}

void CaptureRun::openFile(int width, int height) {
    linuxDebugLog("ScreenRecorder.captureLoop: muxer.open begin " + std::to_string(width) + "x" +
                  std::to_string(height));
    const int rate = audio_ ? audio_->sampleRate() : 0;
    file_->open(orders_.outputPath, width, height, orders_.fps, rate,
                audio_ ? audio_->channelCount() : 0);
    linuxDebugLog("ScreenRecorder.captureLoop: muxer.open done");
    pacer_.emplace(orders_.fps, rate, orders_.overload);
}

// With Overload::Late a late frame is followed by back-to-back grabs until the schedule is met
// again: none is dropped or repeated. With Overload::Skip what is overdue is left out. Above 1000
// frames a second every round may be due; the stop flag is looked at in each of them all the same.
void CaptureRun::recordFrames() {
    pacer_->begin(monotonicNowNs());
    while (!orders_.stopRequested) {
        const int64_t nowNs = monotonicNowNs();
        if (orders_.paused) {
            rest(nowNs);
        } else if (pacer_->paused()) {
            takeInSound();
            pacer_->resume(nowNs);
        } else if (nowNs < pacer_->nextDueNs()) {
            idle(pacer_->nextDueNs());
        } else if (!takePicture(nowNs)) {
            return;
        }
    }
}

// False when the recording is over instead.
bool CaptureRun::takePicture(int64_t nowNs) {
    pacer_->pictureDue(nowNs);
    if (orders_.overload == Overload::Skip && !file_->hasPictureSlot()) {
        // The encoder is slower than life. Nothing waits for it: neither this thread, on which the
        // sound device counts, nor pictures that would come ever later.
        pacer_->pictureSkipped();
    } else {
        if (!grab()) {
            return false;
        }
        pacer_->pictureTaken(monotonicNowNs());
        writeFrame();
        pacer_->pictureWritten();
    }
    takeInSound();
    publishStatistics();
    return true;
}

// One round of a pause: until something happens. Nothing is written that a writer which has gone
// could refuse: it is listened to instead.
void CaptureRun::rest(int64_t nowNs) {
    if (!pacer_->paused()) {
        pacer_->pause(nowNs);
        takeInSound();
    }
    idle(CaptureWait::kForever, file_->eventDescriptor());
    file_->pump();
}

// Sleeps until then, or until it was woken; takes in what the sources' servers have sent meanwhile,
// so that their queues never run over. A source that always has something (one that lost its
// server, say) is looked at once a millisecond: it must not keep a processor busy.
void CaptureRun::idle(int64_t untilNs, int writersDescriptor) {
    const int audio = audio_ ? audio_->eventDescriptor() : -1;
    if (!orders_.wait.sleep(untilNs,
                            {orders_.source.eventDescriptor(), audio, writersDescriptor})) {
        return;
    }
    const int64_t nextPumpNs = lastPumpNs_ + kNsPerMs;
    if (monotonicNowNs() < nextPumpNs) {
        orders_.wait.sleep(std::min(untilNs, nextPumpNs), CaptureWait::kNothing);
    }
    const int64_t nowNs = monotonicNowNs();
    if (nowNs < untilNs) {
        lastPumpNs_ = nowNs;
        orders_.source.pump();
        takeInSound();
    }
}

// Fills rgb_. False when the recording is over instead.
bool CaptureRun::grab() {
    int width = 0;
    int height = 0;
    bool grabbed = false;
    try {
        grabbed = orders_.source.grabRgbFrame(rgb_, width, height, strideBytes_);
    } catch (const std::exception& error) {
        // A stop wakes a source that waits for its server by making it throw: that ends a recording
        // which has pictures, it doesn't spoil it.
        if (!orders_.stopRequested || frameCount_ == 0) {
            throw;
        }
        linuxDebugLog(std::string("ScreenRecorder.captureLoop: grab ended by stop: ") +
                      error.what());
        return false;
    }
    if (!grabbed) {
        throwContractError("ScreenRecorder frame source failed to grab frame");
    }
    return true;
}

void CaptureRun::writeFrame() {
    lastNumber_ = pacer_->pictureNumber();
    file_->writeVideoFrameRgb24(rgb_.data(), strideBytes_, lastNumber_);
    ++frameCount_;
    if (frameCount_ == 1 || frameCount_ % kFramesPerLogLine == 0) {
        linuxDebugLog("ScreenRecorder.captureLoop: wrote frame " + std::to_string(frameCount_));
    }
}

void CaptureRun::takeInSound() {
    if (audio_) {
        audio_->pump();
        writeReadySound();
    }
}

void CaptureRun::writeReadySound() {
    pacer_->heard(audio_->availableFrames(), audio_->newestHeardNs(), monotonicNowNs());
    for (SoundStep step = pacer_->nextSound(); step.frames > 0; step = pacer_->nextSound()) {
        writeSound(step);
    }
}

// The device may change its number of channels in mid-recording. What comes then has another shape
// than the file's sound; the muxer refuses it by name.
void CaptureRun::writeSound(const SoundStep& step) {
    if (step.kind == SoundStep::Kind::kDrop) {
        audio_->drop(step.frames);
        return;
    }
    const int channels = audio_->channelCount();
    pcm_.assign(static_cast<size_t>(step.frames) * static_cast<size_t>(std::max(channels, 0)), 0);
    if (step.kind == SoundStep::Kind::kTake) {
        audio_->take(step.frames, pcm_.data());
    }
    file_->writeAudioFrameInterleavedS16(pcm_.data(), static_cast<int>(step.frames), channels,
                                         audio_->sampleRate());
}

// What was heard until now, some of which is still on its way; then silence, to the end of the last
// picture.
void CaptureRun::finishSound() {
    const int64_t nowNs = monotonicNowNs();
    bool comes = pumpAtTheEnd();
    writeReadySound();
    for (int64_t roundNs = nowNs;
         comes && pacer_->awaitsSound() && roundNs < nowNs + kLongestTailNs;) {
        roundNs = monotonicNowNs();
        orders_.wait.sleep(roundNs + kTailRoundNs, {.audio = audio_->eventDescriptor()});
        comes = pumpAtTheEnd();
        writeReadySound();
    }
    const SoundStep padding = pacer_->padTail();
    if (padding.frames > 0) {
        writeSound(padding);
    }
}

// A film ends with its last picture. Where the places behind that were left out it is shown once
// more, at the last of them: the film is as long as life was.
void CaptureRun::finishPictures() {
    const int64_t last = pacer_->pictureNumber() - 1;
    if (lastNumber_ >= 0 && lastNumber_ < last) {
        file_->repeatPicture(last);
        ++frameCount_;
    }
}

// A stream that fails only now spoils nothing.
bool CaptureRun::pumpAtTheEnd() {
    try {
        audio_->pump();
        return true;
    } catch (const std::exception& error) {
        linuxDebugLog(std::string("ScreenRecorder.captureLoop: sound ended early: ") +
                      error.what());
        return false;
    }
}

void CaptureRun::publishStatistics() const {
    if (!pacer_) {
        return;
    }
    RecordingStatistics statistics = pacer_->statistics();
    if (audio_) {
        statistics.soundDroppedMs +=
            audio_->lostFrames() * 1000 / std::max(audio_->sampleRate(), 1);
    }
    orders_.statistics.set(statistics);
}

// Read by programs too: its words don't change; new ones come behind them.
void CaptureRun::logStatistics() const {
    const RecordingStatistics result = orders_.statistics.get();
    linuxDebugLog(
        "ScreenRecorder.captureLoop: late pictures=" + std::to_string(result.latePictures) +
        " worst late ms=" + std::to_string(result.worstLateMs) +
        " sound dropped ms=" + std::to_string(result.soundDroppedMs) +
        " skipped pictures=" + std::to_string(result.skippedPictures));
}

void CaptureRun::logResult() const {
    logStatistics();
    struct stat status {};
    if (stat(orders_.outputPath.c_str(), &status) == 0) {
        linuxDebugLog("ScreenRecorder.captureLoop: output file size=" +
                      std::to_string(status.st_size) + " bytes");
    } else {
        linuxDebugLog("ScreenRecorder.captureLoop: stat failed for output file");
    }
    linuxDebugLog("ScreenRecorder.captureLoop: finished with " + std::to_string(frameCount_) +
                  " frames");
}

void CaptureRun::abandon() noexcept {
    runAndLogFailure("stopping the audio", [this] {
        if (audio_) {
            audio_->stop();
        }
    });
    runAndLogFailure("closing the file", [this] { file_->close(); });
    runAndLogFailure("the summary", [this] {
        publishStatistics();
        logStatistics();
    });
}

}  // namespace pelora
