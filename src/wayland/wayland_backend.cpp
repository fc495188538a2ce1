#include "wayland/wayland_backend.h"

#include <utility>

#include "audio/audio_devices.h"
#include "base/contract_error.h"
#include "camera/camera_devices.h"
#include "session/permissions.h"
#include "wayland/pipewire_frame_source.h"
#include "wayland/portal_acquisition.h"
#include "wayland/portal_paths.h"
#include "wayland/portal_probe.h"
#include "wayland/portal_session.h"

namespace pelora {
namespace {

// "Screen" alone, "Screen 2" among several.
std::string numberedTitle(const std::string& base, size_t index, size_t count) {
    return count < 2 ? base : base + " " + std::to_string(index + 1);
}

PortalStreamRecord requireStream(const PortalSession& session,
                                 uint32_t nodeId,
                                 const std::string& function) {
    const auto stream = session.findStream(nodeId);
    if (!stream) {
        throwContractError(function + " portal stream node id is not in active session");
    }
    return *stream;
}

}  // namespace

WaylandPortalBackend::WaylandPortalBackend(const SessionEnvironmentInfo& environment,
                                           RecorderEvents& events)
    : environment_(environment),
      session_(std::make_unique<PortalSession>()),
      controls_(events, [this] { pointer_.endClicks(); }) {
    if (!environment_.portalAvailable) {
        throwContractError(
            "WaylandPortalBackend requires portalAvailable=true in SessionEnvironmentInfo");
    }
}

WaylandPortalBackend::~WaylandPortalBackend() {
    controls_.end();
    pointer_.endClicks();
}

bool WaylandPortalBackend::probePortal() {
    return portalIsAvailable();
}

int32_t WaylandPortalBackend::probePortalApiVersion() {
    return portalIsAvailable() ? 1 : 0;
}

void WaylandPortalBackend::reselectCaptureSourceAsync(const std::string& kind,
                                                      bool embeddedPointer,
                                                      Completion completion) {
    uint32_t outputTypes = 0;
    if (kind == "monitor") {
        outputTypes = kPortalSourceMonitor;
    } else if (kind == "window") {
        outputTypes = kPortalSourceWindow;
    } else {
        completion("reselectCaptureSource kind must be monitor or window");
        return;
    }
    if (controls_.isRecording()) {
        completion("cannot reselect portal source while recording");
        return;
    }
    // A recording that failed by itself may still be taking its source down.
    controls_.settle();
    session_->acquire({outputTypes, embeddedPointer}, true, std::move(completion));
}

void WaylandPortalBackend::reselectCaptureSource(const std::string& /*kind*/) {
    throwContractError("Wayland portal reselectCaptureSource must use the async picker");
}

std::vector<MonitorDeviceRecord> WaylandPortalBackend::getMonitorDevices() {
    const auto streams = session_->streamsOfKind(PortalStreamKind::Monitor);
    std::vector<MonitorDeviceRecord> devices;
    for (size_t i = 0; i < streams.size(); ++i) {
        const std::string path = portalMonitorPath(streams[i].nodeId);
        devices.push_back({path, numberedTitle("Screen", i, streams.size()), path});
    }
    return devices;
}

void WaylandPortalBackend::setMonitorSource(const std::string& devicePath) {
    if (devicePath.empty()) {
        throwContractError("setMonitorSource requires devicePath");
    }
    if (!session_->held()) {
        throwContractError("setMonitorSource requires an active portal session");
    }
    uint32_t nodeId = 0;
    parsePortalMonitorPath(devicePath, nodeId);
    if (requireStream(*session_, nodeId, "setMonitorSource").kind != PortalStreamKind::Monitor) {
        throwContractError("setMonitorSource portal stream is not a monitor");
    }
    session_->select(nodeId, false);
}

std::vector<WindowDeviceRecord> WaylandPortalBackend::getWindowDevices(int skipWindowId) {
    const auto streams = session_->streamsOfKind(PortalStreamKind::Window);
    std::vector<WindowDeviceRecord> devices;
    for (size_t i = 0; i < streams.size(); ++i) {
        const PortalStreamRecord& stream = streams[i];
        const auto windowId = static_cast<int32_t>(stream.nodeId);
        if (windowId < 1) {
            throwContractError("portal stream node id does not fit in a window id");
        }
        if (skipWindowId != 0 && windowId == skipWindowId) {
            continue;
        }
        WindowDeviceRecord device;
        device.windowId = windowId;
        device.title = numberedTitle(stream.title, i, streams.size());
        device.left = stream.positionX;
        device.top = stream.positionY;
        // Unsigned, so that a portal's nonsense wraps instead of overflowing.
        device.right = static_cast<int32_t>(static_cast<uint32_t>(stream.positionX) +
                                            static_cast<uint32_t>(stream.width));
        device.bottom = static_cast<int32_t>(static_cast<uint32_t>(stream.positionY) +
                                             static_cast<uint32_t>(stream.height));
        devices.push_back(std::move(device));
    }
    return devices;
}

void WaylandPortalBackend::setWindowSource(int windowId) {
    if (windowId < 1) {
        throwContractError("setWindowSource requires positive windowId");
    }
    if (!session_->held()) {
        throwContractError("setWindowSource requires an active portal session");
    }
    const auto nodeId = static_cast<uint32_t>(windowId);
    if (requireStream(*session_, nodeId, "setWindowSource").kind != PortalStreamKind::Window) {
        throwContractError("setWindowSource portal stream is not a window");
    }
    session_->select(nodeId, true);
}

std::vector<AudioDeviceRecord> WaylandPortalBackend::getAudioDevices(int type) {
    return listPipeWireAudioDevices(type);
}

std::vector<CameraDeviceRecord> WaylandPortalBackend::getCameraDevices() {
    return listV4l2CameraDevices();
}

PermissionsStatus WaylandPortalBackend::checkAllPermissions() {
    return LinuxPermissionsManager::checkAllPermissions(environment_);
}

bool WaylandPortalBackend::requestScreenRecordingPermission() {
    return LinuxPermissionsManager::requestScreenRecordingPermission(environment_);
}

ResolutionRecord WaylandPortalBackend::selectedMonitorResolution() {
    if (const auto size = session_->rememberedSize()) {
        return *size;
    }
    const auto selection = session_->selection();
    if (!selection) {
        throwContractError(
            "selectedMonitorResolution requires a portal stream via setMonitorSource or "
            "setWindowSource");
    }
    constexpr int kWidestTarget = 8192;
    const UniqueFd remote = session_->remoteForQuery();
    PipeWireFrameSource source(remote.get(), selection->nodeId);
    source.prepareCapture(kWidestTarget);
    const auto [width, height] = source.nativeResolution();
    source.releaseCapture();
    if (width < 1 || height < 1) {
        throwContractError("selectedMonitorResolution portal stream has invalid dimensions");
    }
    const ResolutionRecord size{width, height};
    session_->rememberSize(size);
    return size;
}

ResolutionRecord WaylandPortalBackend::getMonitorMaxResolution() {
    return selectedMonitorResolution();
}

ScreenSourceRecord WaylandPortalBackend::getScreenSource() {
    const auto selection = session_->selection();
    if (!selection) {
        throwContractError(
            "getScreenSource requires a portal stream via setMonitorSource or setWindowSource");
    }
    const ResolutionRecord size = selectedMonitorResolution();
    return {selection->isWindow ? 0 : 1, selection->devicePath, size.width, size.height};
}

WindowRectResult WaylandPortalBackend::getWindowRect(int windowId) {
    if (windowId < 1) {
        throwContractError("getWindowRect requires positive windowId");
    }
    const auto stream = session_->findStream(static_cast<uint32_t>(windowId));
    if (!stream || stream->kind != PortalStreamKind::Window || !stream->hasPosition ||
        !stream->hasSize) {
        return {};
    }
    return {true, static_cast<double>(stream->positionX), static_cast<double>(stream->positionY),
            static_cast<double>(stream->width), static_cast<double>(stream->height)};
}

}  // namespace pelora
