#include "recording/screen_recorder.h"

#include <sys/prctl.h>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "audio/pipewire_audio_capture.h"
#include "base/contract_error.h"
#include "base/debug_log.h"
#include "base/thread_turns.h"
#include "recording/capture_run.h"
#include "recording/capture_wait.h"
#include "writer_client/recording_writer.h"

namespace pelora {
namespace {

// Much longer than a thread needs to be let in, long enough for most of a picture's work.
constexpr std::chrono::milliseconds kTurnLength{1};

void logWith(const char* prefix, const char* text) noexcept {
    try {
        linuxDebugLog(std::string(prefix) + text);
    } catch (...) {  // no memory for the line: it stays unsaid
    }
}

}  // namespace

ScreenRecorder::ScreenRecorder()
    : ScreenRecorder([](const std::string& devicePath) {
          return std::make_unique<PipeWireAudioCapture>(devicePath);
      }) {}

ScreenRecorder::ScreenRecorder(AudioSourceFactory openAudio) : openAudio_(std::move(openAudio)) {}

ScreenRecorder::~ScreenRecorder() {
    if (recording_) {
        requestStop();
    }
    if (captureThread_.joinable()) {
        captureThread_.join();
    }
}

void ScreenRecorder::setFrameSource(std::unique_ptr<IScreenFrameSource> source) {
    if (recording_) {
        throwContractError("ScreenRecorder.setFrameSource called while recording");
    }
    joinFinishedThread();
    {
        const MutexLock lock(mutex_);
        frameSource_.swap(source);
        sourceSpent_ = false;
    }
    // The previous source goes here, outside of the lock: it may talk to its server.
}

void ScreenRecorder::setAudioDevicePath(const std::string& path) {
    if (recording_) {
        throwContractError("ScreenRecorder.setAudioDevicePath called while recording");
    }
    std::vector<AudioInputOption> inputs;
    if (!path.empty()) {
        inputs.push_back({path});
    }
    setAudioInputs(std::move(inputs));
}

void ScreenRecorder::setAudioInputs(std::vector<AudioInputOption> inputs) {
    if (recording_) {
        throwContractError("ScreenRecorder.setAudioInputs called while recording");
    }
    joinFinishedThread();
    audioInputs_ = std::move(inputs);
}

void ScreenRecorder::setEncoderOptions(const EncoderOptions& options) {
    encoderOptions_ = options;
}

void ScreenRecorder::setOverload(Overload overload) {
    overload_ = overload;
}

void ScreenRecorder::setCompleteHandler(PathHandler handler) {
    const MutexLock lock(mutex_);
    completeHandler_.swap(handler);
}

void ScreenRecorder::setFailedHandler(MessageHandler handler) {
    const MutexLock lock(mutex_);
    failedHandler_.swap(handler);
}

void ScreenRecorder::setStartedHandler(TimeHandler handler) {
    const MutexLock lock(mutex_);
    startedHandler_.swap(handler);
}

void ScreenRecorder::start(const std::string& outputPath, int fps, int targetWidth) {
    if (outputPath.empty()) {
        throwContractError("ScreenRecorder.start requires outputPath");
    }
    if (fps < 1) {
        throwContractError("ScreenRecorder.start requires fps > 0");
    }
    if (targetWidth < 1) {
        throwContractError("ScreenRecorder.start requires targetWidth > 0");
    }
    if (!hasFrameSource()) {
        throwContractError("ScreenRecorder.start requires frame source");
    }
    if (recording_) {
        throwContractError("ScreenRecorder.start called while already recording");
    }
    if (isOnCaptureThread()) {
        // A handler that starts the next recording on the thread of the last one, which can't be
        // joined there. Its owner may not even have returned from the start() of that.
        throwContractError("ScreenRecorder.start called on the capture thread");
    }
    joinFinishedThread();
    wait_ = std::make_unique<CaptureWait>();
    outputPath_ = outputPath;
    fps_ = fps;
    targetWidth_ = targetWidth;
    stopRequested_ = false;
    paused_ = false;
    statistics_.set({});
    recording_ = true;
    try {
        // Now, so that the writer's program loads while the source is being prepared.
        auto file = std::make_unique<RecordingWriter>();
        file->setEncoderOptions(encoderOptions_);
        captureThread_ = std::thread(
            [this, opening = std::move(file)]() mutable { captureLoop(std::move(opening)); });
    } catch (...) {
        recording_ = false;
        throw;
    }
}

void ScreenRecorder::stop() {
    if (!recording_) {
        throwContractError("ScreenRecorder.stop called while not recording");
    }
    requestStop();
    if (captureThread_.joinable()) {
        captureThread_.join();
    }
    recording_ = false;
    wait_.reset();
}

void ScreenRecorder::pause() {
    if (!recording_) {
        throwContractError("ScreenRecorder.pause called while not recording");
    }
    paused_ = true;
    wait_->wake();
}

void ScreenRecorder::resume() {
    if (!recording_) {
        throwContractError("ScreenRecorder.resume called while not recording");
    }
    paused_ = false;
    wait_->wake();
}

// The handlers call this too, by the setters, while start() may still be assigning captureThread_:
// on the capture thread it isn't looked at.
void ScreenRecorder::joinFinishedThread() {
    if (!recording_ && !isOnCaptureThread() && captureThread_.joinable()) {
        captureThread_.join();
        wait_.reset();
    }
}

bool ScreenRecorder::isOnCaptureThread() const {
    return captureThreadId_ == std::this_thread::get_id();
}

bool ScreenRecorder::isRecording() const {
    return recording_;
}

bool ScreenRecorder::isPaused() const {
    return paused_;
}

std::pair<int, int> ScreenRecorder::nativeResolution() const {
    const MutexLock lock(mutex_);
    if (!frameSource_) {
        throwContractError("ScreenRecorder.nativeResolution requires frame source");
    }
    return frameSource_->nativeResolution();
}

CursorPositionSample ScreenRecorder::pollCursorPosition() const {
    const MutexLock lock(mutex_);
    if (!frameSource_) {
        if (sourceSpent_) {
            // The caller's thread saw isRecording() just before the failure: no error of its.
            return {};
        }
        throwContractError("ScreenRecorder.pollCursorPosition requires frame source");
    }
    return frameSource_->pollCursorPosition();
}

bool ScreenRecorder::hasFrameSource() const {
    const MutexLock lock(mutex_);
    return frameSource_ != nullptr;
}

void ScreenRecorder::requestStop() noexcept {
    stopRequested_ = true;
    wait_->wake();
    const MutexLock lock(mutex_);
    if (frameSource_) {
        frameSource_->interruptWait();
    }
}

template <typename Handler, typename... Arguments>
void ScreenRecorder::callHandler(Handler ScreenRecorder::*member, const Arguments&... arguments) {
    Handler handler;
    {
        const MutexLock lock(mutex_);
        handler = this->*member;
    }
    if (handler) {
        handler(arguments...);
    }
}

IScreenFrameSource& ScreenRecorder::sourceOfThisRun() noexcept {
    const MutexLock lock(mutex_);
    return *frameSource_;
}

void ScreenRecorder::captureLoop(std::unique_ptr<RecordingWriter> file) noexcept {
    captureThreadId_ = std::this_thread::get_id();
    // For the waits with a time-out inside of the sources; where it is refused they come 50 us
    // late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Beside busy threads it is given a processor when it wakes, not when their turns are over.
    setTurnLength(kTurnLength);
    recordOnce(std::move(file));
    // The system may give another thread the same id.
    captureThreadId_ = std::thread::id();
}

void ScreenRecorder::recordOnce(std::unique_ptr<RecordingWriter> file) noexcept {
    CaptureRun run({sourceOfThisRun(), audioInputs_, openAudio_, outputPath_, fps_, targetWidth_,
                    overload_, paused_, stopRequested_, *wait_, statistics_},
                   std::move(file));
    try {
        linuxDebugLog("ScreenRecorder.captureLoop: thread started");
        run.record([this](int64_t wallClockMs) {
            callHandler(&ScreenRecorder::startedHandler_, wallClockMs);
        });
        run.logResult();
        callHandler(&ScreenRecorder::completeHandler_, outputPath_);
    } catch (const std::exception& error) {
        endFailedRun(run, error.what());
    } catch (...) {
        // Nothing of ours throws such a thing; a handler could, and must not end the process.
        endFailedRun(run, "screen recording failed with an unknown error");
    }
}

void ScreenRecorder::endFailedRun(CaptureRun& run, const char* message) noexcept {
    logWith("ScreenRecorder.captureLoop: failed: ", message);
    run.abandon();
    spendSource();
    recording_ = false;
    try {
        callHandler(&ScreenRecorder::failedHandler_, std::string(message));
    } catch (const std::exception& error) {
        logWith("ScreenRecorder failed handler threw: ", error.what());
    } catch (...) {
        logWith("ScreenRecorder failed handler threw: ", "a non-standard exception");
    }
}

// The source isn't asked for releaseCapture() after a failure; what it holds (shared memory, a
// stream of the user's screen) goes with it, here, on the thread that used it, and not only when
// the next recording replaces it. Displays that it borrows belong to the recorder's owner and live
// longer.
void ScreenRecorder::spendSource() noexcept {
    // Declared first, so that it is destroyed after the lock: it may talk to its server.
    std::unique_ptr<IScreenFrameSource> spent;
    const MutexLock lock(mutex_);
    spent = std::move(frameSource_);
    sourceSpent_ = true;
}

}  // namespace pelora
