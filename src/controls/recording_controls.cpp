#include "controls/recording_controls.h"

#include <exception>
#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "session/output_paths.h"

namespace pelora {
namespace {

template <typename Call>
void quietly(Call&& call) noexcept {
    try {
        call();
    } catch (const std::exception& error) {
        linuxDebugLog(std::string("RecordingControls: ") + error.what());
    }
}

}  // namespace

RecordingControls::RecordingControls(RecorderEvents& events, std::function<void()> afterFailure) {
    screen_.setStartedHandler(
        [&events](int64_t timestampMs) { events.invokeScreenRecordingStarted(timestampMs); });
    screen_.setCompleteHandler(
        [&events](const std::string& path) { events.invokeScreenRecordingComplete(path); });
    screen_.setFailedHandler(
        [&events, afterFailure = std::move(afterFailure)](const std::string& message) {
            events.invokeRecordingFailed(message);
            if (afterFailure) {
                afterFailure();
            }
        });
    camera_.setFailedHandler(
        [&events](const std::string& message) { events.invokeCameraFailed(message); });
}

void RecordingControls::setAudioDevice(const std::string& path) {
    if (path.empty()) {
        throwContractError("setAudioDevice requires path");
    }
    audioDevicePath_ = path;
}

void RecordingControls::setCameraSource(const std::string& devicePath,
                                        const std::string& cameraOutputPath) {
    if (devicePath.empty()) {
        throwContractError("setCameraSource requires devicePath");
    }
    if (!cameraOutputPath.empty()) {
        cameraDevicePath_ = devicePath;
        cameraOutputPath_ = cameraOutputPath;
        return;
    }
    if (camera_.isRecording()) {
        camera_.stop();
    }
    cameraDevicePath_.clear();
    cameraOutputPath_.clear();
}

CameraOption RecordingControls::cameraOf(const RecordingOptions& options) const {
    return options.camera.value_or(CameraOption{cameraDevicePath_, cameraOutputPath_});
}

void RecordingControls::requireStartable(const std::string& outputPath,
                                         const RecordingOptions& options) const {
    if (screen_.isRecording()) {
        throwContractError("startRecording called while already recording");
    }
    requireTwoFiles(outputPath, cameraOf(options).file);
}

void RecordingControls::start(const std::string& outputPath,
                              int fps,
                              int width,
                              const RecordingOptions& options,
                              std::unique_ptr<IScreenFrameSource> source) {
    screen_.setFrameSource(std::move(source));
    // After a recording that failed by itself its camera still films, until somebody stops it.
    camera_.stop();
    try {
        screen_.setAudioInputs(audioInputsOf(options, audioDevicePath_));
        screen_.setEncoderOptions({options.preset, options.crf});
        screen_.setOverload(options.overload);
        cameraPauses_ = options.cameraPauses;
        const CameraOption camera = cameraOf(options);
        if (!camera.file.empty()) {
            camera_.start(camera.path, camera.file, fps, {camera.width, camera.height, camera.fps});
        }
        screen_.start(outputPath, fps, width);
    } catch (...) {
        end();
        throw;
    }
}

void RecordingControls::stop(const std::function<void()>& finish) {
    if (camera_.isRecording()) {
        camera_.stop();
    }
    try {
        screen_.stop();
    } catch (...) {
        settle();
        finish();
        throw;
    }
    settle();
    finish();
}

void RecordingControls::end() noexcept {
    quietly([this] { camera_.stop(); });
    if (screen_.isRecording()) {
        // It may fail by itself between the question and the call.
        quietly([this] { screen_.stop(); });
    }
    quietly([this] { settle(); });
}

void RecordingControls::settle() {
    if (screen_.isRecording()) {
        return;
    }
    screen_.joinFinishedThread();
    // The recorder would keep the source, and with it the redirect of the recorded window or the
    // portal's stream, until the next recording.
    screen_.setFrameSource(nullptr);
}

bool RecordingControls::isRecordingStill() {
    settle();
    return screen_.isRecording();
}

void RecordingControls::pause() {
    screen_.pause();
    if (cameraPauses_) {
        camera_.pause();
    }
}

void RecordingControls::resume() {
    screen_.resume();
    camera_.resume();
}

RecordingLatenessRecord RecordingControls::lateness() const {
    const RecordingStatistics now = screen_.statistics();
    return {now.latePictures, now.worstLateMs, now.soundDroppedMs, now.skippedPictures};
}

void RecordingControls::startKeyboard() {
    if (!keyboardTracking_) {
        keyboard_.start();
        keyboardTracking_ = true;
    }
}

std::vector<KeyboardEntryRecord> RecordingControls::stopKeyboard() {
    if (!std::exchange(keyboardTracking_, false)) {
        return {};
    }
    return keyboard_.stop();
}

}  // namespace pelora
