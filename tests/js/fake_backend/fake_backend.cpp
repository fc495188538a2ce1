#include "fake_backend.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "base/clocks.h"

namespace pelora {
namespace {

// The rest of `command` when it begins with `word`, a blank, or is just that word.
bool takeCommand(const std::string& command, const std::string& word, std::string& rest) {
    if (command != word && command.rfind(word + " ", 0) != 0) {
        return false;
    }
    rest = command.size() > word.size() ? command.substr(word.size() + 1) : "";
    return true;
}

template <typename... Values>
std::string joined(const Values&... values) {
    std::ostringstream line;
    const char* separator = "";
    ((line << separator << values, separator = "|"), ...);
    return line.str();
}

// What was said beside the defaults.
std::string describe(const RecordingOptions& options) {
    const RecordingOptions defaults;
    std::ostringstream text;
    if (options.cursor) {
        text << " cursor";
    }
    if (options.area) {
        text << " area " << options.area->x << ' ' << options.area->y << ' ' << options.area->width
             << ' ' << options.area->height;
    }
    if (options.preset != defaults.preset) {
        text << " preset " << options.preset;
    }
    if (options.crf != defaults.crf) {
        text << " crf " << options.crf;
    }
    if (options.audio) {
        text << " audio";
        for (const AudioInputOption& input : *options.audio) {
            text << " [" << input.path << " " << input.gainDb << "]";
        }
    }
    if (options.overload == Overload::Skip) {
        text << " skip";
    }
    if (options.camera) {
        text << " camera " << options.camera->path << ' ' << options.camera->file << ' '
             << options.camera->width << ' ' << options.camera->height << ' '
             << options.camera->fps;
    }
    if (options.cameraPauses) {
        text << " cameraPauses";
    }
    return text.str();
}

}  // namespace

FakeBackend::FakeBackend(const SessionEnvironmentInfo& environment, RecorderEvents& events)
    : environment_(environment), events_(events) {}

FakeBackend::~FakeBackend() {
    flooding_ = false;
    if (recordingThread_.joinable()) {
        recordingThread_.join();
    }
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void FakeBackend::note(const std::string& line) {
    const MutexLock lock(mutex_);
    notes_.push_back(line);
}

std::vector<std::string> FakeBackend::takeNotes() {
    const MutexLock lock(mutex_);
    return std::exchange(notes_, {});
}

void FakeBackend::reportFromAnotherThread(const std::function<void()>& report) {
    std::thread([&] {
        try {
            report();
        } catch (const std::exception& failure) {
            note(joined("threw", failure.what()));
        }
    }).join();
}

void FakeBackend::setMonitorSource(const std::string& devicePath) {
    std::string rest;
    if (takeCommand(devicePath, "started", rest)) {
        reportFromAnotherThread([&] { events_.invokeScreenRecordingStarted(std::stoll(rest)); });
    } else if (takeCommand(devicePath, "complete", rest)) {
        reportFromAnotherThread([&] { events_.invokeScreenRecordingComplete(rest); });
    } else if (takeCommand(devicePath, "failed", rest)) {
        reportFromAnotherThread([&] { events_.invokeRecordingFailed(rest); });
    } else if (takeCommand(devicePath, "camera-failed", rest)) {
        reportFromAnotherThread([&] { events_.invokeCameraFailed(rest); });
    } else if (takeCommand(devicePath, "records", rest)) {
        records_ = true;
    } else if (takeCommand(devicePath, "breaks", rest)) {
        recording_ = false;
        reportFromAnotherThread([&] { events_.invokeRecordingFailed(rest); });
    } else if (takeCommand(devicePath, "late", rest)) {
        late_ = std::stoll(rest);
    } else if (takeCommand(devicePath, "slow-stop", rest)) {
        slowStop_ = true;
        asked_ = false;
    } else if (takeCommand(devicePath, "flood", rest)) {
        flooding_ = true;
        threads_.emplace_back([this] {
            for (int64_t number = 0; flooding_; ++number) {
                events_.invokeRecordingFailed(std::to_string(number));
                std::this_thread::yield();
            }
        });
    } else if (takeCommand(devicePath, "movement", rest)) {
        movementCount_ = std::stoi(rest);
    } else if (takeCommand(devicePath, "throw", rest)) {
        throw std::runtime_error(rest);
    } else if (takeCommand(devicePath, "throw-int", rest)) {
        throw 42;
    } else {
        note(joined("setMonitorSource", devicePath));
    }
}

void FakeBackend::reselectCaptureSourceAsync(const std::string& kind,
                                             bool embeddedPointer,
                                             std::function<void(std::string)> completion) {
    std::string rest;
    if (takeCommand(kind, "throw", rest)) {
        throw std::runtime_error(rest);
    }
    takeCommand(kind, "refuse", rest);
    if (takeCommand(kind, "note", rest)) {
        note(joined("reselectCaptureSource", rest, embeddedPointer ? "cursor" : "plain"));
        rest.clear();
    }
    threads_.emplace_back([completion = std::move(completion), rest] { completion(rest); });
}

std::vector<MonitorDeviceRecord> FakeBackend::getMonitorDevices() {
    if (records_) {
        return {{"x11-monitor:0", "first", "a"}, {"x11-monitor:1", "second", "b"}};
    }
    std::vector<MonitorDeviceRecord> records;
    for (const std::string& line : takeNotes()) {
        records.push_back({line, "title", "id"});
    }
    return records;
}

std::vector<WindowDeviceRecord> FakeBackend::getWindowDevices(int skipWindowId) {
    if (skipWindowId == 0 && !records_) {
        return {};
    }
    return {{7, "Fenêtre — 窗", -1, -2, 300, 400, "icon"}, {skipWindowId, "", 0, 0, 1, 1, ""}};
}

void FakeBackend::setWindowSource(int windowId) {
    note(joined("setWindowSource", windowId));
}

void FakeBackend::reselectCaptureSource(const std::string& kind) {
    note(joined("reselectCaptureSource", kind));
}

std::vector<AudioDeviceRecord> FakeBackend::getAudioDevices(int type) {
    constexpr int kNotes = 2;
    if (type != kNotes) {
        return {{joined("audio", type), "title"}};
    }
    std::vector<AudioDeviceRecord> records;
    for (const std::string& line : takeNotes()) {
        records.push_back({line, "note"});
    }
    return records;
}

void FakeBackend::setAudioDevice(const std::string& path) {
    note(joined("setAudioDevice", path));
}

std::vector<CameraDeviceRecord> FakeBackend::getCameraDevices() {
    return {{"/dev/video0", "a title", "a name", "unique", "device"}};
}

void FakeBackend::setCameraSource(const std::string& devicePath,
                                  const std::string& cameraOutputPath,
                                  const std::string& micDevicePath,
                                  const std::string& pixelPath) {
    note(joined("setCameraSource", devicePath, cameraOutputPath, micDevicePath, pixelPath));
}

void FakeBackend::startRecording(const std::string& outputPath,
                                 int fps,
                                 int width,
                                 const RecordingOptions& options) {
    note(joined("startRecording", outputPath, fps, width));
    const std::string said = describe(options);
    if (!said.empty()) {
        note("options" + said);
    }
    if (records_) {
        record(outputPath, fps);
        return;
    }
    reportFromAnotherThread([&] { events_.invokeScreenRecordingStarted(1); });
}

void FakeBackend::record(const std::string& outputPath, int fps) {
    if (fps < 1) {
        throw std::runtime_error("ScreenRecorder.start requires fps > 0");
    }
    if (recording_) {
        throw std::runtime_error("startRecording called while already recording");
    }
    if (recordingThread_.joinable()) {
        recordingThread_.join();
    }
    outputPath_ = outputPath;
    recording_ = true;
    recordingThread_ = std::thread([this, outputPath] {
        std::ofstream file(outputPath);
        file << "not really an MP4";
        file.close();
        if (file.fail()) {
            recording_ = false;
            events_.invokeRecordingFailed("avio_open failed");
        } else {
            events_.invokeScreenRecordingStarted(wallClockNowMs());
        }
    });
}

void FakeBackend::requireRecording(const char* operation) const {
    if (records_ && !recording_) {
        throw std::runtime_error("ScreenRecorder." + std::string(operation) +
                                 " called while not recording");
    }
}

void FakeBackend::waitForAQuestion() {
    const int64_t deadline = monotonicNowMs() + 20000;
    while (!asked_) {
        if (monotonicNowMs() > deadline) {
            note("nobody asked while stopRecording ran");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void FakeBackend::stopRecording() {
    flooding_ = false;
    requireRecording("stop");
    note("stopRecording");
    if (std::exchange(slowStop_, false)) {
        waitForAQuestion();
    }
    if (recordingThread_.joinable()) {
        recordingThread_.join();
    }
    if (recording_.exchange(false)) {
        reportFromAnotherThread([&] {
            try {
                events_.invokeScreenRecordingComplete(outputPath_);
            } catch (const std::exception& failure) {
                events_.invokeRecordingFailed(failure.what());
            }
        });
    }
}

bool FakeBackend::isRecording() {
    if (!recording_ && recordingThread_.joinable()) {
        recordingThread_.join();
    }
    return recording_;
}

RecordingLatenessRecord FakeBackend::recordingLateness() const {
    return {late_, late_ * 10, late_ * 3, late_ * 2};
}

void FakeBackend::pauseRecording() {
    requireRecording("pause");
    note("pauseRecording");
}

void FakeBackend::resumeRecording() {
    requireRecording("resume");
    note("resumeRecording");
}

void FakeBackend::startCursorTracking() {
    note("startCursorTracking");
}

CursorDataRecord FakeBackend::stopCursorTracking() {
    CursorDataRecord record;
    record.movement = {{1.5, -2, 3, 1732147200123.0}};
    const int count = std::exchange(movementCount_, 0);
    if (count > 0) {
        record.movement.resize(static_cast<size_t>(count));
    }
    for (int index = 0; index < count; ++index) {
        record.movement[static_cast<size_t>(index)] = {index * 1.0, 7, 0, 1732147200123.0 + index};
    }
    record.clicks = {{kWheel, 10, 20, 1732147200456.0, -1}, {kLeftPressed, 0, 0, 1, 0}};
    return record;
}

void FakeBackend::startKeyboardTracking() {
    note("startKeyboardTracking");
}

std::vector<KeyboardEntryRecord> FakeBackend::stopKeyboardTracking() {
    return {{30, true, 1732147200123.0}, {30, false, 1732147200200.0}};
}

PermissionsStatus FakeBackend::checkAllPermissions() {
    return {true, false, true, false, true};
}

bool FakeBackend::requestScreenRecordingPermission() {
    return true;
}

ResolutionRecord FakeBackend::getMonitorMaxResolution() {
    return {2560, 1440};
}

ScreenSourceRecord FakeBackend::getScreenSource() {
    return {1, "x11-monitor:0", 2560, 1440};
}

void FakeBackend::showOverlay(double x,
                              double y,
                              double width,
                              double height,
                              const std::string& firstText,
                              const std::string& secondText) {
    note(joined("showOverlay", x, y, width, height, firstText, secondText));
}

void FakeBackend::hideOverlay() {
    note("hideOverlay");
}

void FakeBackend::updateOverlayPosition(double x, double y, double width, double height) {
    note(joined("updateOverlayPosition", x, y, width, height));
}

bool FakeBackend::isOverlayVisible() {
    asked_ = true;
    return false;
}

WindowRectResult FakeBackend::getWindowRect(int windowId) {
    // Not valid, whatever the coordinates say.
    return {windowId == 1, 0.5, 1, 2, 3};
}

}  // namespace pelora
