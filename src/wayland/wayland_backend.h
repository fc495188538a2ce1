// The backend of Wayland sessions: the portal's Share dialog, and the PipeWire streams it grants.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controls/recording_controls.h"
#include "session/picture_options.h"
#include "session/recorder_events.h"
#include "session/session_backend.h"
#include "wayland/pointer_recording.h"

namespace pelora {

class PortalSession;

// Lives on the JS thread. One thread more is its own: the portal thread (from the first Share
// dialog on), on which completions run.
//
// What can be recorded is what the user granted in the Share dialog; the device lists show nothing
// else. Each recording consumes its portal session: the next one needs a new dialog.
class WaylandPortalBackend : public SessionBackend {
  public:
    // Called with the error's text, empty after success.
    using Completion = std::function<void(std::string error)>;

    // `events` must outlive this. Throws "WaylandPortalBackend requires portalAvailable=true in
    // SessionEnvironmentInfo".
    WaylandPortalBackend(const SessionEnvironmentInfo& environment, RecorderEvents& events);
    // Ends a running recording, whose file is finished, releases the session and joins its
    // threads. A Share dialog that is still open is closed; its completions are dropped uncalled.
    ~WaylandPortalBackend() override;
    WaylandPortalBackend(const WaylandPortalBackend&) = delete;
    WaylandPortalBackend& operator=(const WaylandPortalBackend&) = delete;

    // Whether a session bus and the portal library are there. No side effects; any thread.
    static bool probePortal();
    // 1 with a portal, else 0.
    static int32_t probePortalApiVersion();

    // Opens the Share dialog for a "monitor" or a "window" and returns; a dialog that is already
    // open is shared. `completion` is called exactly once: at once, on the calling thread, for what
    // is refused without a dialog, else on the portal thread. With `embeddedPointer` the compositor
    // is asked to draw the pointer into the pictures; then there are no positions.
    void reselectCaptureSourceAsync(const std::string& kind,
                                    bool embeddedPointer,
                                    Completion completion);
    void reselectCaptureSourceAsync(const std::string& kind, Completion completion) {
        reselectCaptureSourceAsync(kind, false, std::move(completion));
    }

    SessionKind kind() const override { return SessionKind::WaylandPortal; }
    std::string backendName() const override { return "wayland-portal"; }

    std::vector<MonitorDeviceRecord> getMonitorDevices() override;
    void setMonitorSource(const std::string& devicePath) override;
    std::vector<WindowDeviceRecord> getWindowDevices(int skipWindowId) override;
    void setWindowSource(int windowId) override;
    // Always throws: reselectCaptureSourceAsync() is the way.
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

    // The compositor alone places windows: there is no overlay.
    void showOverlay(
        double, double, double, double, const std::string&, const std::string&) override {}
    void hideOverlay() override {}
    void updateOverlayPosition(double, double, double, double) override {}
    bool isOverlayVisible() override { return false; }

    WindowRectResult getWindowRect(int windowId) override;

  private:
    PictureOptions picturesOfSession(const RecordingOptions& options) const;
    // The size of the selected stream; the first query of a selection connects to PipeWire.
    ResolutionRecord selectedMonitorResolution();

    const SessionEnvironmentInfo environment_;
    bool cursorTracking_ = false;
    bool recordingStarted_ = false;  // since the last stopRecording(); it may have failed by now

    // Destroyed from the bottom: first what records, the session last.
    std::unique_ptr<PortalSession> session_;
    PointerRecording pointer_;
    RecordingControls controls_;
};

}  // namespace pelora
