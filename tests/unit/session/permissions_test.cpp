#include "session/permissions.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "rig/environment.h"
#include "rig/temporary_folder.h"

namespace pelora {
namespace {

using testing::ThrowsMessage;

SessionEnvironmentInfo environmentOf(SessionKind kind, bool portalAvailable = false) {
    SessionEnvironmentInfo environment;
    environment.kind = kind;
    environment.portalAvailable = portalAvailable;
    return environment;
}

// No daemon can be reached in it.
class Permissions : public testing::Test {
  protected:
    rig::TemporaryFolder folder_;
    rig::ScopedVariable runtimeFolder_{"XDG_RUNTIME_DIR", folder_.path().c_str()};
    rig::ScopedVariable remote_{"PIPEWIRE_REMOTE", nullptr};
    rig::ScopedVariable pipewireFolder_{"PIPEWIRE_RUNTIME_DIR", nullptr};
};

TEST_F(Permissions, ScreenRecordingIsAlwaysAllowedOnX11) {
    const auto environment = environmentOf(SessionKind::X11);
    EXPECT_TRUE(LinuxPermissionsManager::checkAllPermissions(environment).screenRecording);
    EXPECT_TRUE(LinuxPermissionsManager::requestScreenRecordingPermission(environment));
}

TEST_F(Permissions, ScreenRecordingFollowsThePortalOnWayland) {
    for (const bool available : {true, false}) {
        const auto environment = environmentOf(SessionKind::WaylandPortal, available);
        EXPECT_EQ(LinuxPermissionsManager::checkAllPermissions(environment).screenRecording,
                  available);
        EXPECT_EQ(LinuxPermissionsManager::requestScreenRecordingPermission(environment),
                  available);
    }
}

TEST_F(Permissions, RefusesASessionKindThatDoesNotExist) {
    const auto environment = environmentOf(static_cast<SessionKind>(7));
    EXPECT_THAT(
        [&] { LinuxPermissionsManager::checkAllPermissions(environment); },
        ThrowsMessage<std::runtime_error>(
            "LinuxPermissionsManager.checkAllPermissions received unsupported SessionKind"));
    EXPECT_THAT([&] { LinuxPermissionsManager::requestScreenRecordingPermission(environment); },
                ThrowsMessage<std::runtime_error>("LinuxPermissionsManager."
                                                  "requestScreenRecordingPermission received "
                                                  "unsupported SessionKind"));
}

TEST_F(Permissions, NoAudioWithoutADaemon) {
    EXPECT_FALSE(probeLinuxMicrophoneAccess());
    EXPECT_FALSE(probeLinuxSystemAudioAccess());
}

TEST_F(Permissions, InputNeedsAnEventNodeThatOpens) {
    EXPECT_FALSE(probeLinuxInputMonitoringAccess(folder_.file("missing")));
    EXPECT_FALSE(probeLinuxInputMonitoringAccess(folder_.path()));
    std::ofstream(folder_.file("mice")) << "openable, but no event node";
    EXPECT_FALSE(probeLinuxInputMonitoringAccess(folder_.path()));
    std::filesystem::create_symlink(folder_.file("nowhere"), folder_.file("event0"));
    EXPECT_FALSE(probeLinuxInputMonitoringAccess(folder_.path()));
    std::ofstream(folder_.file("event1")) << "opens";
    EXPECT_TRUE(probeLinuxInputMonitoringAccess(folder_.path()));
}

TEST_F(Permissions, NoCameraWithoutANodeThatAnswersTheQuery) {
    EXPECT_FALSE(probeLinuxCameraAccess({folder_.file("missing"), folder_.path()}));
    EXPECT_FALSE(probeLinuxCameraAccess({folder_.path(), folder_.path()}));
    std::ofstream(folder_.file("video0")) << "a file knows no VIDIOC_QUERYCAP";
    EXPECT_FALSE(probeLinuxCameraAccess({folder_.path(), folder_.path()}));
}

TEST_F(Permissions, ProbesLeaveNoDescriptorOpen) {
    std::ofstream(folder_.file("event1")) << "opens";
    const auto nextDescriptor = [] {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        close(fd);
        return fd;
    };
    const auto environment = environmentOf(SessionKind::X11);
    LinuxPermissionsManager::checkAllPermissions(environment);
    const int before = nextDescriptor();
    for (int round = 0; round < 10; ++round) {
        LinuxPermissionsManager::checkAllPermissions(environment);
        probeLinuxInputMonitoringAccess(folder_.path());
        probeLinuxCameraAccess({folder_.path(), folder_.path()});
    }
    EXPECT_EQ(nextDescriptor(), before);
}

}  // namespace
}  // namespace pelora
