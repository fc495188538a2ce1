#include "session/permissions.h"

#include <fcntl.h>

#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "base/directory.h"
#include "base/slow_closer.h"
#include "base/unique_fd.h"
#include "pipewire/connection.h"
#include "session/v4l2_nodes.h"

namespace pelora {
namespace {

constexpr int kPipeWireRounds = 200;
constexpr int kPipeWireRoundMs = 1;

// No round trip is awaited: a fixed number of rounds bounds the time.
bool watchPipeWireForNodes(const char* mediaClass) {
    bool found = false;
    PipeWireConnection connection(
        {"pw_main_loop_new failed for audio device probe",
         "pw_context_new failed for audio device probe",
         "pw_context_connect failed for audio device probe",
         "pw_core_get_registry failed for audio device probe"},
        [&found, mediaClass](uint32_t, const char* type, const spa_dict* properties) {
            if (properties == nullptr || !isPipeWireNode(type)) {
                return;
            }
            const char* value = pipeWireProperty(properties, "media.class");
            found = found || (value != nullptr && std::strcmp(value, mediaClass) == 0);
        });
    for (int round = 0; round < kPipeWireRounds; ++round) {
        connection.iterate(kPipeWireRoundMs);
    }
    return found;
}

// An unreachable daemon holds no devices.
bool pipeWireHasNode(const char* mediaClass) {
    try {
        return watchPipeWireForNodes(mediaClass);
    } catch (const std::exception& error) {
        linuxDebugLog(std::string("LinuxPermissionsManager: audio device probe: ") + error.what());
        return false;
    }
}

bool screenRecordingAccess(const SessionEnvironmentInfo& environment, const char* operation) {
    switch (environment.kind) {
        case SessionKind::X11:
            return true;
        case SessionKind::WaylandPortal:
            return environment.portalAvailable;
    }
    throwContractError(std::string("LinuxPermissionsManager.") + operation +
                       " received unsupported SessionKind");
}

}  // namespace

PermissionsStatus LinuxPermissionsManager::checkAllPermissions(
    const SessionEnvironmentInfo& environment) {
    PermissionsStatus status;
    status.inputMonitoring = probeLinuxInputMonitoringAccess();
    status.camera = probeLinuxCameraAccess();
    status.microphone = probeLinuxMicrophoneAccess();
    status.systemAudio = probeLinuxSystemAudioAccess();
    status.screenRecording = screenRecordingAccess(environment, "checkAllPermissions");
    return status;
}

bool LinuxPermissionsManager::requestScreenRecordingPermission(
    const SessionEnvironmentInfo& environment) {
    return screenRecordingAccess(environment, "requestScreenRecordingPermission");
}

bool probeLinuxInputMonitoringAccess(const std::string& folder) {
    bool readable = false;
    // All devices are closed together: the caller, the JS thread, would wait for each of them.
    SlowCloser closer;
    for (const std::string& name : directoryEntries(folder).value_or(std::vector<std::string>())) {
        if (name.starts_with("event")) {
            const std::string path = folder + "/" + name;
            UniqueFd device(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (device) {
                readable = true;
                closer.close(std::move(device));
            }
        }
    }
    return readable;
}

bool probeLinuxCameraAccess(const V4l2Folders& folders) {
    return !v4l2CaptureNodes(O_RDWR, folders).empty();
}

bool probeLinuxMicrophoneAccess() {
    return pipeWireHasNode("Audio/Source");
}

bool probeLinuxSystemAudioAccess() {
    return pipeWireHasNode("Audio/Sink");
}

}  // namespace pelora
