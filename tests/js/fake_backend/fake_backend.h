// A backend that notes its calls and does what its arguments say.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "session/recorder_events.h"
#include "session/session_backend.h"

namespace pelora {

// setMonitorSource() takes commands:
//   "started <ms>", "complete <text>", "failed <text>"  reports from another thread, now
//   "camera-failed <text>"                              the same of the camera beside the recording
//   "records"                                           from now on startRecording() writes a small
//                                                       file, or fails, and records until
//                                                       stopRecording(); there are two monitors
//   "breaks <text>"                                     the recording fails, now
//   "late <count>"                                      so many pictures were late
//   "slow-stop"                                         the next stopRecording() returns once
//                                                       isOverlayVisible() was called
//   "flood"                                             reports failures until stopRecording()
//   "movement <count>"                                  entries of the next stopCursorTracking(), a
//                                                       millisecond and a pixel apart
//   "throw <text>"                                      throws std::runtime_error
//   "throw-int"                                         throws what is no std::exception
// getMonitorDevices() gives the notes since its last call, one in each path; getAudioDevices(2)
// always does.
class FakeBackend : public SessionBackend {
  public:
    FakeBackend(const SessionEnvironmentInfo& environment, RecorderEvents& events);
    ~FakeBackend() override;

    // Completes on another thread; a kind that begins with "refuse " fails with the rest, one that
    // begins with "throw " throws the rest here.
    void reselectCaptureSourceAsync(const std::string& kind,
                                    bool embeddedPointer,
                                    std::function<void(std::string)> completion);

    SessionKind kind() const override { return environment_.kind; }
    std::string backendName() const override { return "fake"; }
    std::vector<MonitorDeviceRecord> getMonitorDevices() override;
    void setMonitorSource(const std::string& devicePath) override;
    std::vector<WindowDeviceRecord> getWindowDevices(int skipWindowId) override;
    void setWindowSource(int windowId) override;
    void reselectCaptureSource(const std::string& kind) override;
    std::vector<AudioDeviceRecord> getAudioDevices(int type) override;
    void setAudioDevice(const std::string& path) override;
    std::vector<CameraDeviceRecord> getCameraDevices() override;
    void setCameraSource(const std::string& devicePath,
                         const std::string& cameraOutputPath,
                         const std::string& micDevicePath,
                         const std::string& pixelPath) override;
    using SessionBackend::startRecording;
    void startRecording(const std::string& outputPath,
                        int fps,
                        int width,
                        const RecordingOptions& options) override;
    void stopRecording() override;
    bool isRecording() override;
    RecordingLatenessRecord recordingLateness() const override;
    void pauseRecording() override;
    void resumeRecording() override;
    void startCursorTracking() override;
    CursorDataRecord stopCursorTracking() override;
    void startKeyboardTracking() override;
    std::vector<KeyboardEntryRecord> stopKeyboardTracking() override;
    PermissionsStatus checkAllPermissions() override;
    bool requestScreenRecordingPermission() override;
    ResolutionRecord getMonitorMaxResolution() override;
    ScreenSourceRecord getScreenSource() override;
    void showOverlay(double x,
                     double y,
                     double width,
                     double height,
                     const std::string& firstText,
                     const std::string& secondText) override;
    void hideOverlay() override;
    void updateOverlayPosition(double x, double y, double width, double height) override;
    bool isOverlayVisible() override;
    WindowRectResult getWindowRect(int windowId) override;

  private:
    void note(const std::string& line) EXCLUDES(mutex_);
    std::vector<std::string> takeNotes() EXCLUDES(mutex_);
    // Runs `report` on a thread of its own and waits for it; what it throws is noted.
    void reportFromAnotherThread(const std::function<void()>& report);
    void requireRecording(const char* operation) const;
    void record(const std::string& outputPath, int fps);
    void waitForAQuestion();

    const SessionEnvironmentInfo environment_;
    RecorderEvents& events_;
    Mutex mutex_;
    std::vector<std::string> notes_ GUARDED_BY(mutex_);
    std::atomic<bool> flooding_{false};
    int movementCount_ = 0;
    std::atomic<bool> records_{false};
    bool slowStop_ = false;
    std::string outputPath_;
    std::atomic<bool> recording_{false};
    std::thread recordingThread_;
    std::atomic<bool> asked_{false};
    std::atomic<int64_t> late_{0};
    std::vector<std::thread> threads_;
};

}  // namespace pelora
