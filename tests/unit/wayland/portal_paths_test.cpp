#include "wayland/portal_paths.h"

#include <gmock/gmock.h>

namespace pelora {
namespace {

using testing::ThrowsMessage;

uint32_t parsed(const std::string& path) {
    uint32_t nodeId = 0;
    parsePortalMonitorPath(path, nodeId);
    return nodeId;
}

TEST(PortalPaths, NameANodeAndReadItBack) {
    EXPECT_EQ(portalMonitorPath(57), "portal-monitor:57");
    EXPECT_EQ(parsed(portalMonitorPath(57)), 57u);
    EXPECT_EQ(parsed("portal-monitor:4294967295"), 4294967295u);
}

TEST(PortalPaths, AreAsLenientAsStrtoul) {
    EXPECT_EQ(parsed("portal-monitor: 57"), 57u);
    EXPECT_EQ(parsed("portal-monitor:+57"), 57u);
    EXPECT_EQ(parsed("portal-monitor:-1"), 4294967295u);
    EXPECT_EQ(parsed("portal-monitor:4294967297"), 1u);
}

TEST(PortalPaths, RefuseAnotherPrefix) {
    for (const char* path : {"", "x11-monitor:0", "portal-monitor", " portal-monitor:57"}) {
        EXPECT_THAT([&] { parsed(path); }, ThrowsMessage<std::runtime_error>(
                                               "monitor path must start with portal-monitor:"));
    }
}

TEST(PortalPaths, RefuseAMissingNodeId) {
    EXPECT_THAT([] { parsed("portal-monitor:"); },
                ThrowsMessage<std::runtime_error>("monitor path requires portal stream node id"));
}

TEST(PortalPaths, RefuseWhatIsNoNumber) {
    const std::string withNul("portal-monitor:57\0x", 19);
    for (const std::string& path :
         {std::string("portal-monitor:12a"), std::string("portal-monitor:abc"),
          std::string("portal-monitor: "), std::string("portal-monitor:0x10"), withNul}) {
        EXPECT_THAT([&] { parsed(path); }, ThrowsMessage<std::runtime_error>(
                                               "monitor path node id must be an unsigned integer"));
    }
}

}  // namespace
}  // namespace pelora
