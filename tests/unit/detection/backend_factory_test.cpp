#include "detection/backend_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "detection/detect_session_environment.h"
#include "rig/environment.h"

namespace pelora {
namespace {

using testing::ThrowsMessage;

struct SilentEvents : RecorderEvents {
    void invokeScreenRecordingComplete(const std::string&) override {}
    void invokeScreenRecordingStarted(int64_t) override {}
    void invokeRecordingFailed(const std::string&) override {}
    void invokeCameraFailed(const std::string&) override {}
};

TEST(BackendFactory, RefusesAKindThatItHasNoBackendFor) {
    SilentEvents events;
    SessionEnvironmentInfo environment;
    environment.kind = static_cast<SessionKind>(2);
    EXPECT_THAT(
        [&] { createSessionBackend(environment, events); },
        ThrowsMessage<std::runtime_error>("createSessionBackend received unsupported SessionKind"));
}

TEST(BackendFactory, PassesOnWhatTheBackendRefuses) {
    const rig::ScopedVariable noDisplay("DISPLAY", nullptr);
    SilentEvents events;
    SessionEnvironmentInfo environment;
    environment.kind = SessionKind::X11;
    EXPECT_THAT([&] { createSessionBackend(environment, events); },
                ThrowsMessage<std::runtime_error>("XOpenDisplay failed"));
}

TEST(SystemSessionProbes, FindNoX11DisplayWithoutAServer) {
    const rig::ScopedVariable noServer("DISPLAY", ":59999");
    EXPECT_FALSE(systemSessionProbes().x11Display());
}

}  // namespace
}  // namespace pelora
