#include "recording/capture_run.h"

#include <sys/stat.h>
#include <algorithm>
#include <exception>
#include <utility>

#include "audio/pipewire_audio_capture.h"
#include "base/clocks.h"
#include "base/contract_error.h"
#include "base/debug_log.h"
#include "writer_client/recording_writer.h"

namespace pelora {
namespace {

constexpr int64_t kFramesPerLogLine = 30;
// More than what a device in step leaves behind after a read.
constexpr int64_t kMostQueuedMs = 40;
constexpr int64_t kNsPerMs = 1'000'000;

// Runs an operation of the way out: it must not hide the failure that led here.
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
    if (!orders_.audioDevicePath.empty()) {
        startAudio();
    }
    openFile(width, height);
    started(wallClockNowMs());
    recordFrames();
    if (audio_) {
        audio_->stop();
    }
    orders_.source.releaseCapture();
    file_->close();
}

void CaptureRun::startAudio() {
    audio_ = std::make_unique<PipeWireAudioCapture>(orders_.audioDevicePath);
    audio_->start(&orders_.stopRequested);
    audioRate_ = audio_->sampleRate();
    audioChannels_ = audio_->channelCount();
}

void CaptureRun::openFile(int width, int height) {
    linuxDebugLog("ScreenRecorder.captureLoop: muxer.open begin " + std::to_string(width) + "x" +
                  std::to_string(height));
    file_->open(orders_.outputPath, width, height, orders_.fps, audioRate_, audioChannels_);
    linuxDebugLog("ScreenRecorder.captureLoop: muxer.open done");
}

// A late frame is followed by back-to-back grabs until the schedule is met again: none is dropped
// or repeated. Above 1000 frames a second the interval is 0 and every round is due; the stop flag
// is looked at in each of them all the same.
void CaptureRun::recordFrames() {
    const int64_t intervalNs = 1000 / orders_.fps * kNsPerMs;
    int64_t nextDueNs = monotonicNowNs();
    while (!orders_.stopRequested) {
        const int64_t nowNs = monotonicNowNs();
        if (orders_.paused) {
            if (audio_ && !audioIsStale_) {
                audioIsStale_ = true;
                audio_->discardQueued();
            }
            idle(CaptureWait::kForever);
            nextDueNs = monotonicNowNs() + intervalNs;  // counts when that was the last round
            continue;
        }
        if (nowNs < nextDueNs) {
            idle(nextDueNs);
            continue;
        }
        if (!grab()) {
            return;
        }
        writeFrame();
        nextDueNs += intervalNs;
        if (audio_) {
            const bool waited = writeAudio();
            nextDueNs = dueWithAudio(nextDueNs, waited);
        }
    }
}

// When the next picture is due, so that it stays in step with the sound. Lateness that came from
// waiting for sound can't be caught up, but for the sound that is queued: kept, such waits add up
// (33 ms a picture, but 33.3 ms of sound) and come out as a burst of pictures as soon as the device
// falls silent. And sound that has piled up is due with its pictures at once, or it would stay
// late.
int64_t CaptureRun::dueWithAudio(int64_t nextDueNs, bool waited) const {
    const int64_t nowNs = monotonicNowNs();
    const int64_t queuedMs = audio_->queuedMs();
    if (waited) {
        nextDueNs = std::max(nextDueNs, nowNs - queuedMs * kNsPerMs);
    }
    return queuedMs > kMostQueuedMs ? std::min(nextDueNs, nowNs) : nextDueNs;
}

// Sleeps until then, or until it was woken; takes in what the sources' servers have sent meanwhile,
// so that their queues never run over. A source that always has something (one that lost its
// server, say) is looked at once a millisecond: it must not keep a processor busy.
void CaptureRun::idle(int64_t untilNs) {
    const int audio = audio_ ? audio_->eventDescriptor() : -1;
    if (!orders_.wait.sleep(untilNs, {orders_.source.eventDescriptor(), audio})) {
        return;
    }
    const int64_t nextPumpNs = lastPumpNs_ + kNsPerMs;
    if (monotonicNowNs() < nextPumpNs) {
        orders_.wait.sleep(std::min(untilNs, nextPumpNs), CaptureWait::kNothing);
    }
    const int64_t nowNs = monotonicNowNs();
    if (nowNs < untilNs) {
        lastPumpNs_ = nowNs;
        pump();
    }
}

void CaptureRun::pump() {
    orders_.source.pump();
    if (audio_ && audioIsStale_) {
        audio_->discardQueued();
    } else if (audio_) {
        audio_->pump();
    }
}

// Fills rgb_. False when the recording is over instead.
bool CaptureRun::grab() {
    if (audio_ && audioIsStale_) {
        // The first sample that is kept belongs to the picture that is taken now.
        audio_->discardQueued();
        audioIsStale_ = false;
    }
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
    file_->writeVideoFrameRgb24(rgb_.data(), strideBytes_);
    ++frameCount_;
    if (frameCount_ == 1 || frameCount_ % kFramesPerLogLine == 0) {
        linuxDebugLog("ScreenRecorder.captureLoop: wrote frame " + std::to_string(frameCount_));
    }
}

// Whether the sound had to be waited for.
bool CaptureRun::writeAudio() {
    const int samplesPerChannel = audioRate_ / orders_.fps;
    const int64_t beforeMs = monotonicNowMs();
    audio_->readInterleavedS16(samplesPerChannel, pcm_);
    const bool waited = monotonicNowMs() > beforeMs + 1;
    // The device may have changed its number of channels in mid-recording. What was read then has
    // another length than the file's format says; the muxer refuses it by name instead of reading
    // past its end.
    const int channels = static_cast<int>(pcm_.size()) / samplesPerChannel;
    file_->writeAudioFrameInterleavedS16(pcm_.data(), samplesPerChannel, channels, audioRate_);
    return waited;
}

void CaptureRun::logResult() const {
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
}

}  // namespace pelora
