#include "x11/x11_backend.h"

#include <utility>

#include "audio/audio_devices.h"
#include "base/contract_error.h"
#include "base/mutex.h"
#include "camera/camera_devices.h"
#include "session/permissions.h"
#include "x11/discovery.h"
#include "x11/display.h"

namespace pelora {
namespace {

// The connection of the last probe. A server that its last client leaves resets itself or ends
// (Xvfb, unless it was started with -noreset), and refuses whoever comes meanwhile: the probe's
// connection stays until the backend has one of its own.
class ProbedConnection {
  public:
    static ProbedConnection& instance() {
        // Never destroyed, as the bookkeeping of connections might be gone before it at exit.
        static auto* const connection = new ProbedConnection();
        return *connection;
    }
    void keep(XDisplayPtr display) {
        const MutexLock lock(mutex_);
        display_ = std::move(display);
    }
    XDisplayPtr take() {
        const MutexLock lock(mutex_);
        return std::move(display_);
    }

  private:
    Mutex mutex_;
    XDisplayPtr display_ GUARDED_BY(mutex_);
};

XDisplayPtr openAfterProbe() {
    // Closed at the end, also where the other one can't be opened.
    const XDisplayPtr probed = ProbedConnection::instance().take();
    return x11OpenDisplayOrThrow();
}

}  // namespace

X11Backend::X11Backend(const SessionEnvironmentInfo& environment, RecorderEvents& events)
    : environment_(environment),
      display_(openAfterProbe()),
      overlay_(display_.get()),
      controls_(events),
      cursorRecording_(display_.get()) {
    if (environment_.kind != SessionKind::X11) {
        throwContractError("X11Backend requires SessionKind::X11 in SessionEnvironmentInfo");
    }
}

X11Backend::~X11Backend() {
    // The process may exit in the middle of a recording: its file is finished first. The cursor
    // thread, which asks whether one runs, ends before those who know.
    controls_.end();
    cursorRecording_.join();
}

bool X11Backend::probeDisplay() {
    XDisplayPtr display = x11TryOpenDisplay();
    if (display == nullptr) {
        return false;
    }
    ProbedConnection::instance().keep(std::move(display));
    return true;
}

std::vector<MonitorDeviceRecord> X11Backend::getMonitorDevices() {
    return x11ListMonitors(display_.get());
}

void X11Backend::setMonitorSource(const std::string& devicePath) {
    if (devicePath.empty()) {
        throwContractError("setMonitorSource requires devicePath");
    }
    monitorDevicePath_ = devicePath;
    windowSourceSelected_ = false;
}

std::vector<WindowDeviceRecord> X11Backend::getWindowDevices(int skipWindowId) {
    return x11ListWindows(display_.get(), skipWindowId);
}

void X11Backend::setWindowSource(int windowId) {
    if (windowId <= 0) {
        throwContractError("setWindowSource requires positive windowId");
    }
    windowId_ = windowId;
    windowSourceSelected_ = true;
}

void X11Backend::reselectCaptureSource(const std::string& kind) {
    if (kind != "monitor" && kind != "window") {
        throwContractError("reselectCaptureSource kind must be monitor or window");
    }
}

std::vector<AudioDeviceRecord> X11Backend::getAudioDevices(int type) {
    return listPipeWireAudioDevices(type);
}

std::vector<CameraDeviceRecord> X11Backend::getCameraDevices() {
    return listV4l2CameraDevices();
}

PermissionsStatus X11Backend::checkAllPermissions() {
    return LinuxPermissionsManager::checkAllPermissions(environment_);
}

bool X11Backend::requestScreenRecordingPermission() {
    return LinuxPermissionsManager::requestScreenRecordingPermission(environment_);
}

ResolutionRecord X11Backend::getMonitorMaxResolution() {
    if (windowSourceSelected_) {
        const WindowRectResult rect = x11WindowRect(display_.get(), windowId_);
        if (!rect.valid) {
            throwContractError("getMonitorMaxResolution window source is invalid");
        }
        return {static_cast<int32_t>(rect.width), static_cast<int32_t>(rect.height)};
    }
    if (monitorDevicePath_.empty()) {
        throwContractError("getMonitorMaxResolution requires monitor source");
    }
    return x11MonitorResolution(display_.get(), monitorDevicePath_);
}

ScreenSourceRecord X11Backend::getScreenSource() {
    ScreenSourceRecord source;
    if (windowSourceSelected_) {
        if (windowId_ <= 0) {
            throwContractError("getScreenSource requires window source via setWindowSource");
        }
        const WindowRectResult rect = x11WindowRect(display_.get(), windowId_);
        if (!rect.valid) {
            throwContractError("getScreenSource window source is invalid");
        }
        source.type = 0;
        source.id = std::to_string(windowId_);
        source.width = static_cast<int32_t>(rect.width);
        source.height = static_cast<int32_t>(rect.height);
        if (source.width <= 0 || source.height <= 0) {
            throwContractError("getScreenSource window source has invalid dimensions");
        }
        return source;
    }
    if (monitorDevicePath_.empty()) {
        throwContractError("getScreenSource requires monitor source via setMonitorSource");
    }
    const ResolutionRecord resolution = x11MonitorResolution(display_.get(), monitorDevicePath_);
    if (resolution.width <= 0 || resolution.height <= 0) {
        throwContractError("getScreenSource monitor source has invalid dimensions");
    }
    source.type = 1;
    source.id = monitorDevicePath_;
    source.width = resolution.width;
    source.height = resolution.height;
    return source;
}

void X11Backend::showOverlay(double x,
                             double y,
                             double width,
                             double height,
                             const std::string& /*firstText*/,
                             const std::string& /*secondText*/) {
    overlay_.show(x, y, width, height);
}

void X11Backend::hideOverlay() {
    overlay_.hide();
}

void X11Backend::updateOverlayPosition(double x, double y, double width, double height) {
    overlay_.move(x, y, width, height);
}

bool X11Backend::isOverlayVisible() {
    return overlay_.isVisible();
}

WindowRectResult X11Backend::getWindowRect(int windowId) {
    return x11WindowRect(display_.get(), windowId);
}

}  // namespace pelora
