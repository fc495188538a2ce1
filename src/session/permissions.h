// Answers to "may this process record?", by cheap probes without side effects; nobody is ever
// asked.
#pragma once

#include <string>

#include "session/records.h"
#include "session/session_environment.h"
#include "session/v4l2_nodes.h"

namespace pelora {

// Runs on the calling thread (the JS thread) and blocks it for up to about 400 ms, because two of
// the probes watch a PipeWire registry for 200 ms each.
class LinuxPermissionsManager {
  public:
    // Throws "LinuxPermissionsManager.checkAllPermissions received unsupported SessionKind" after
    // the probes.
    static PermissionsStatus checkAllPermissions(const SessionEnvironmentInfo& environment);
    // Shows no dialog. Throws
    // "LinuxPermissionsManager.requestScreenRecordingPermission received unsupported SessionKind".
    static bool requestScreenRecordingPermission(const SessionEnvironmentInfo& environment);
};

// The folders are other than the kernel's only in tests. No probe throws.
//
// Whether any /dev/input/event* can be opened for reading (O_RDONLY | O_NONBLOCK).
bool probeLinuxInputMonitoringAccess(const std::string& folder = "/dev/input");
// Whether any node of /sys/class/video4linux opens and has V4L2_CAP_VIDEO_CAPTURE in its
// device_caps.
bool probeLinuxCameraAccess(const V4l2Folders& folders = {});
// Whether the PipeWire graph holds a node of class Audio/Source.
bool probeLinuxMicrophoneAccess();
// Whether the PipeWire graph holds a node of class Audio/Sink.
bool probeLinuxSystemAudioAccess();

}  // namespace pelora
