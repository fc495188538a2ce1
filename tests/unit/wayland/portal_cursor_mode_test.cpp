#include "wayland/portal_cursor_mode.h"

#include <gtest/gtest.h>

#include "rig/environment.h"

namespace pelora {
namespace {

TEST(PortalCursorMode, PrefersMetadataThenEmbeddedThenHidden) {
    EXPECT_EQ(choosePortalCursorMode(1 | 2 | 4), kPortalCursorMetadata);
    EXPECT_EQ(choosePortalCursorMode(4), kPortalCursorMetadata);
    EXPECT_EQ(choosePortalCursorMode(1 | 2), kPortalCursorEmbedded);
    EXPECT_EQ(choosePortalCursorMode(1), kPortalCursorHidden);
}

TEST(PortalCursorMode, NothingOfferedCountsAsMetadata) {
    EXPECT_EQ(choosePortalCursorMode(0), kPortalCursorMetadata);
}

TEST(PortalCursorMode, OfAPointerInThePicturesIsEmbeddedWhereItIsOffered) {
    for (const uint32_t modes : {7u, 6u, 3u, 2u}) {
        EXPECT_EQ(chooseEmbeddedCursorMode(modes), kPortalCursorEmbedded);
    }
    EXPECT_EQ(chooseEmbeddedCursorMode(5), kPortalCursorMetadata);
    EXPECT_EQ(chooseEmbeddedCursorMode(0), kPortalCursorMetadata);
    EXPECT_EQ(chooseEmbeddedCursorMode(1), kPortalCursorHidden);
}

TEST(PortalCursorMode, SaysSoWhenThereAreNoPositions) {
    const rig::ScopedVariable debug("PELORA_LINUX_DEBUG", "1");
    testing::internal::CaptureStderr();
    choosePortalCursorMode(7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    choosePortalCursorMode(3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[pelora-linux] portal has no metadata cursor; asking for an embedded one\n");
}

}  // namespace
}  // namespace pelora
