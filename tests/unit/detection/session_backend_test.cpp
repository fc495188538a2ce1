#include "session/session_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace pelora {
namespace {

using testing::ThrowsMessage;

TEST(SessionKind, HasTheWordsThatTheOverrideAccepts) {
    EXPECT_EQ(sessionKindToString(SessionKind::X11), "x11");
    EXPECT_EQ(sessionKindToString(SessionKind::WaylandPortal), "wayland-portal");
}

TEST(SessionKind, OfAnotherValueHasNoName) {
    EXPECT_THAT(
        [] { sessionKindToString(static_cast<SessionKind>(2)); },
        ThrowsMessage<std::runtime_error>("sessionKindToString received unsupported SessionKind"));
}

TEST(SessionBackend, RefusesAnUnsupportedOperationByItsName) {
    EXPECT_THAT([] { SessionBackend::throwPhaseError("setAudioDevice"); },
                ThrowsMessage<std::runtime_error>("setAudioDevice is not implemented on Linux yet "
                                                  "(Phase 2); session backend is initialized"));
}

}  // namespace
}  // namespace pelora
