// The backend of X11 sessions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controls/recording_controls.h"
#include "recording/frame_source.h"
#include "session/picture_options.h"
#include "session/recorder_events.h"
#include "session/session_backend.h"
#include "x11/cursor_recording.h"
#include "x11/overlay_window.h"
#include "x11/x11_types.h"

namespace pelora {

// Lives on the JS thread, and so does its connection; the cursor thread and each frame source have
// connections of their own, so that their waits can be ended.
//
// The monitor and the window selection exclude each other: the later one counts.
class X11Backend : public SessionBackend {
  public:
    // `events` must outlive this. Throws "XOpenDisplay failed" and "X11Backend requires
    // SessionKind::X11 in SessionEnvironmentInfo".
    X11Backend(const SessionEnvironmentInfo& environment, RecorderEvents& events);
    // Ends what runs: the camera, the recording, whose file is finished, and all threads; then the
    // overlay and the connection go.
    ~X11Backend() override;
    X11Backend(const X11Backend&) = delete;
    X11Backend& operator=(const X11Backend&) = delete;

    // Whether the server that DISPLAY names can be reached. The connection that shows it is closed
    // once the next backend has its own. Throws "XInitThreads failed". Any thread.
    static bool probeDisplay();

    SessionKind kind() const override { return SessionKind::X11; }
    std::string backendName() const override { return "x11"; }

    std::vector<MonitorDeviceRecord> getMonitorDevices() override;
    void setMonitorSource(const std::string& devicePath) override;
    std::vector<WindowDeviceRecord> getWindowDevices(int skipWindowId) override;
    void setWindowSource(int windowId) override;
    // Nothing beyond the check of `kind`: X11 has no picker.
    void reselectCaptureSource(const std::string& kind) override;

    std::vector<AudioDeviceRecord> getAudioDevices(int type) override;
    void setAudioDevice(const std::string& path) override { controls_.setAudioDevice(path); }
    std::vector<CameraDeviceRecord> getCameraDevices() override;
    void setCameraSource(const std::string& devicePath,
                         const std::string& cameraOutputPath,
                         const std::string& /*micDevicePath*/,
                         const std::string& /*pixelPath*/) override {
        controls_.setCameraSource(devicePath, cameraOutputPath);
    }

    using SessionBackend::startRecording;
    void startRecording(const std::string& outputPath,
                        int fps,
                        int width,
                        const RecordingOptions& options) override;
    void stopRecording() override;
    bool isRecording() override { return controls_.isRecordingStill(); }
    RecordingLatenessRecord recordingLateness() const override { return controls_.lateness(); }
    void pauseRecording() override { controls_.pause(); }
    void resumeRecording() override { controls_.resume(); }

    void startCursorTracking() override;
    CursorDataRecord stopCursorTracking() override;
    void startKeyboardTracking() override { controls_.startKeyboard(); }
    std::vector<KeyboardEntryRecord> stopKeyboardTracking() override {
        return controls_.stopKeyboard();
    }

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
    std::unique_ptr<IScreenFrameSource> makeFrameSource(const PictureOptions& options);
    void finishCursor();

    const SessionEnvironmentInfo environment_;
    std::string monitorDevicePath_;
    int windowId_ = 0;
    bool windowSourceSelected_ = false;
    bool cursorTrackingActive_ = false;

    // Destroyed from the bottom; all that uses the connection goes before it.
    XDisplayPtr display_;
    X11OverlayWindow overlay_;
    RecordingControls controls_;
    X11CursorRecording cursorRecording_;
};

}  // namespace pelora
