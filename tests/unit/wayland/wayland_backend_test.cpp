#include "wayland/wayland_backend.h"

#include <gtest/gtest.h>

#include "rig/expect_message.h"
#include "rig/recorded_events.h"

namespace pelora {
namespace {

using rig::messageOf;

SessionEnvironmentInfo portalEnvironment() {
    SessionEnvironmentInfo environment;
    environment.kind = SessionKind::WaylandPortal;
    environment.portalAvailable = true;
    environment.portalVersion = 1;
    return environment;
}

class WaylandPortalBackendWithoutSession : public testing::Test {
  protected:
    rig::RecordedEvents events_;
    WaylandPortalBackend backend_{portalEnvironment(), events_};
};

TEST(WaylandPortalBackend, RequiresAPortal) {
    rig::RecordedEvents events;
    EXPECT_EQ(messageOf([&] { WaylandPortalBackend({}, events); }),
              "WaylandPortalBackend requires portalAvailable=true in SessionEnvironmentInfo");
}

TEST_F(WaylandPortalBackendWithoutSession, SaysWhatItIs) {
    EXPECT_EQ(backend_.kind(), SessionKind::WaylandPortal);
    EXPECT_EQ(backend_.backendName(), "wayland-portal");
}

TEST_F(WaylandPortalBackendWithoutSession, ListsNoDevices) {
    EXPECT_TRUE(backend_.getMonitorDevices().empty());
    EXPECT_TRUE(backend_.getWindowDevices(0).empty());
}

TEST_F(WaylandPortalBackendWithoutSession, RefusesSourcesInOrder) {
    EXPECT_EQ(messageOf([&] { backend_.setMonitorSource(""); }),
              "setMonitorSource requires devicePath");
    EXPECT_EQ(messageOf([&] { backend_.setMonitorSource("x11-monitor:0"); }),
              "setMonitorSource requires an active portal session");
    EXPECT_EQ(messageOf([&] { backend_.setWindowSource(0); }),
              "setWindowSource requires positive windowId");
    EXPECT_EQ(messageOf([&] { backend_.setWindowSource(-5); }),
              "setWindowSource requires positive windowId");
    EXPECT_EQ(messageOf([&] { backend_.setWindowSource(5); }),
              "setWindowSource requires an active portal session");
}

TEST_F(WaylandPortalBackendWithoutSession, RefusesEmptyPaths) {
    EXPECT_EQ(messageOf([&] { backend_.setAudioDevice(""); }), "setAudioDevice requires path");
    EXPECT_EQ(messageOf([&] { backend_.setCameraSource("", "/tmp/x.mp4", "", ""); }),
              "setCameraSource requires devicePath");
    backend_.setCameraSource("/dev/video0", "", "", "");
}

TEST_F(WaylandPortalBackendWithoutSession, RefusesToRecord) {
    EXPECT_EQ(messageOf([&] { backend_.startRecording("/tmp/x.mp4", 30, 640); }),
              "startRecording requires portal session; call setMonitorSource first");
    EXPECT_EQ(messageOf([&] { backend_.stopRecording(); }),
              "ScreenRecorder.stop called while not recording");
    EXPECT_EQ(messageOf([&] { backend_.pauseRecording(); }),
              "ScreenRecorder.pause called while not recording");
    EXPECT_EQ(messageOf([&] { backend_.resumeRecording(); }),
              "ScreenRecorder.resume called while not recording");
}

TEST_F(WaylandPortalBackendWithoutSession, RefusesSizeQueries) {
    EXPECT_EQ(messageOf([&] { backend_.getMonitorMaxResolution(); }),
              "selectedMonitorResolution requires a portal stream via setMonitorSource or "
              "setWindowSource");
    EXPECT_EQ(messageOf([&] { backend_.getScreenSource(); }),
              "getScreenSource requires a portal stream via setMonitorSource or setWindowSource");
    EXPECT_EQ(messageOf([&] { backend_.getWindowRect(0); }),
              "getWindowRect requires positive windowId");
    EXPECT_FALSE(backend_.getWindowRect(5).valid);
}

TEST_F(WaylandPortalBackendWithoutSession, RefusesTheSynchronousPicker) {
    EXPECT_EQ(messageOf([&] { backend_.reselectCaptureSource("monitor"); }),
              "Wayland portal reselectCaptureSource must use the async picker");
}

TEST_F(WaylandPortalBackendWithoutSession, RefusesAnUnknownKindWithoutADialog) {
    std::vector<std::string> answers;
    for (const char* kind : {"region", "", "Monitor"}) {
        backend_.reselectCaptureSourceAsync(
            kind, [&](std::string error) { answers.push_back(std::move(error)); });
    }
    EXPECT_EQ(answers, (std::vector<std::string>(
                           3, "reselectCaptureSource kind must be monitor or window")));
}

TEST_F(WaylandPortalBackendWithoutSession, HasNoOverlay) {
    backend_.showOverlay(1, 2, 3, 4, "a", "b");
    EXPECT_FALSE(backend_.isOverlayVisible());
    backend_.updateOverlayPosition(1, 2, 3, 4);
    backend_.hideOverlay();
}

TEST_F(WaylandPortalBackendWithoutSession, TracksNothingUntilItRecords) {
    backend_.startCursorTracking();
    backend_.startCursorTracking();
    const CursorDataRecord data = backend_.stopCursorTracking();
    EXPECT_TRUE(data.movement.empty());
    EXPECT_TRUE(data.clicks.empty());
    EXPECT_TRUE(backend_.stopKeyboardTracking().empty());
}

}  // namespace
}  // namespace pelora
