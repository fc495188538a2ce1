// The interface through which every exported function reaches the platform.
#pragma once

#include <string>
#include <vector>

#include "session/recording_options.h"
#include "session/records.h"
#include "session/session_environment.h"

namespace pelora {

// One instance per process, made by createSessionBackend(). Every operation is called on a JS
// thread and reports failure by throwing (throwContractError); the text reaches JavaScript
// unchanged. The operations of one group are called one at a time: those of the overlay; the
// questions, which are the lists but for their selections, the permissions and getWindowRect(); and
// all others.
//
// Selections (monitor or window, audio device, camera) are kept between calls. startRecording()
// uses them and returns once the recording's threads run; from then on events flow through
// RecorderEvents.
class SessionBackend {
  public:
    virtual ~SessionBackend() = default;

    virtual SessionKind kind() const = 0;
    // The same word as sessionKindToString(kind()).
    virtual std::string backendName() const = 0;

    virtual std::vector<MonitorDeviceRecord> getMonitorDevices() = 0;
    virtual void setMonitorSource(const std::string& devicePath) = 0;
    // `skipWindowId` is left out of the list.
    virtual std::vector<WindowDeviceRecord> getWindowDevices(int skipWindowId) = 0;
    virtual void setWindowSource(int windowId) = 0;
    // `kind` is "monitor" or "window".
    virtual void reselectCaptureSource(const std::string& kind) = 0;

    // `type`: 0 outputs, 1 inputs.
    virtual std::vector<AudioDeviceRecord> getAudioDevices(int type) = 0;
    virtual void setAudioDevice(const std::string& path) = 0;

    virtual std::vector<CameraDeviceRecord> getCameraDevices() = 0;
    // An empty cameraOutputPath switches the camera off. micDevicePath and pixelPath are unused on
    // Linux.
    virtual void setCameraSource(const std::string& devicePath,
                                 const std::string& cameraOutputPath,
                                 const std::string& micDevicePath,
                                 const std::string& pixelPath) = 0;

    // `fps` frames a second; `width` is the largest width of the picture in pixels.
    virtual void startRecording(const std::string& outputPath,
                                int fps,
                                int width,
                                const RecordingOptions& options) = 0;
    void startRecording(const std::string& outputPath, int fps, int width) {
        startRecording(outputPath, fps, width, {});
    }
    virtual void stopRecording() = 0;
    // One that ended by itself has told so when this says that none runs.
    virtual bool isRecording() = 0;
    // Of the recording that runs, or of the last one. Any thread, at any time.
    virtual RecordingLatenessRecord recordingLateness() const = 0;
    virtual void pauseRecording() = 0;
    virtual void resumeRecording() = 0;

    virtual void startCursorTracking() = 0;
    virtual CursorDataRecord stopCursorTracking() = 0;
    virtual void startKeyboardTracking() = 0;
    virtual std::vector<KeyboardEntryRecord> stopKeyboardTracking() = 0;

    virtual PermissionsStatus checkAllPermissions() = 0;
    virtual bool requestScreenRecordingPermission() = 0;

    virtual ResolutionRecord getMonitorMaxResolution() = 0;
    virtual ScreenSourceRecord getScreenSource() = 0;

    // Overlay geometry in screen pixels. The two texts are accepted and ignored on Linux.
    virtual void showOverlay(double x,
                             double y,
                             double width,
                             double height,
                             const std::string& firstText,
                             const std::string& secondText) = 0;
    virtual void hideOverlay() = 0;
    virtual void updateOverlayPosition(double x, double y, double width, double height) = 0;
    virtual bool isOverlayVisible() = 0;

    virtual WindowRectResult getWindowRect(int windowId) = 0;

    // The standard refusal for an operation that a backend doesn't support yet.
    [[noreturn]] static void throwPhaseError(const std::string& operation);
};

}  // namespace pelora
