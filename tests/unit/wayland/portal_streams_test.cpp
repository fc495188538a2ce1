#include "wayland/portal_streams.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <memory>

namespace pelora {
namespace {

// Parses GVariant text, as a portal's answer in the notation of gdbus.
std::vector<PortalStreamRecord> streams(const char* text,
                                        uint32_t outputTypes = kPortalSourceMonitor) {
    GVariant* value = g_variant_parse(G_VARIANT_TYPE("a(ua{sv})"), text, nullptr, nullptr, nullptr);
    EXPECT_NE(value, nullptr) << text;
    auto records = parsePortalStreams(value, outputTypes);
    g_variant_unref(value);
    return records;
}

TEST(PortalStreams, KeepWhatThePortalSays) {
    const auto records = streams(
        "[(57, {'source_type': <uint32 1>, 'size': <(1920, 1080)>, 'position': <(-1920, 0)>,"
        " 'id': <'eDP-1'>, 'mapping_id': <'x'>})]");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].nodeId, 57u);
    EXPECT_EQ(records[0].kind, PortalStreamKind::Monitor);
    EXPECT_TRUE(records[0].hasSize);
    EXPECT_EQ(records[0].width, 1920);
    EXPECT_EQ(records[0].height, 1080);
    EXPECT_TRUE(records[0].hasPosition);
    EXPECT_EQ(records[0].positionX, -1920);
    EXPECT_EQ(records[0].positionY, 0);
    EXPECT_EQ(records[0].title, "eDP-1");
}

TEST(PortalStreams, StayInTheOrderOfThePortal) {
    const auto records = streams("[(9, {}), (3, {}), (7, {})]");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].nodeId, 9u);
    EXPECT_EQ(records[1].nodeId, 3u);
    EXPECT_EQ(records[2].nodeId, 7u);
}

TEST(PortalStreams, WithoutPropertiesAreOfTheKindAskedFor) {
    const auto monitor = streams("[(1, {})]", kPortalSourceMonitor);
    EXPECT_EQ(monitor.at(0).kind, PortalStreamKind::Monitor);
    EXPECT_EQ(monitor.at(0).title, "Screen");
    EXPECT_FALSE(monitor.at(0).hasSize);
    EXPECT_FALSE(monitor.at(0).hasPosition);

    const auto window = streams("[(1, {})]", kPortalSourceWindow);
    EXPECT_EQ(window.at(0).kind, PortalStreamKind::Window);
    EXPECT_EQ(window.at(0).title, "Window");

    const auto both = streams("[(1, {})]", kPortalSourceMonitor | kPortalSourceWindow);
    EXPECT_EQ(both.at(0).kind, PortalStreamKind::Monitor);
}

TEST(PortalStreams, TheirOwnSourceTypeDecidesTheKind) {
    const char* window = "[(1, {'source_type': <uint32 2>})]";
    EXPECT_EQ(streams(window, kPortalSourceMonitor).at(0).kind, PortalStreamKind::Window);
    EXPECT_EQ(streams(window, kPortalSourceMonitor).at(0).title, "Window");
    const char* both = "[(1, {'source_type': <uint32 3>})]";
    EXPECT_EQ(streams(both, kPortalSourceWindow).at(0).kind, PortalStreamKind::Monitor);
}

TEST(PortalStreams, AVirtualSourceKeepsTheKindAskedFor) {
    const char* text = "[(1, {'source_type': <uint32 4>})]";
    EXPECT_EQ(streams(text, kPortalSourceWindow).at(0).kind, PortalStreamKind::Window);
    EXPECT_EQ(streams(text, kPortalSourceMonitor).at(0).kind, PortalStreamKind::Monitor);
}

TEST(PortalStreams, ASizeMustBePositiveAndAPositionNeedNot) {
    EXPECT_FALSE(streams("[(1, {'size': <(0, 720)>})]").at(0).hasSize);
    EXPECT_FALSE(streams("[(1, {'size': <(1280, -1)>})]").at(0).hasSize);
    EXPECT_TRUE(streams("[(1, {'size': <(1, 1)>})]").at(0).hasSize);
    EXPECT_TRUE(streams("[(1, {'position': <(-5, -7)>})]").at(0).hasPosition);
}

TEST(PortalStreams, PairsMayBeUnsignedOrWrapped) {
    const auto records = streams(
        "[(1, {'size': <(uint32 640, uint32 480)>, 'position': <(uint32 4294967295, uint32 5)>}),"
        " (2, {'size': <<(640, 480)>>, 'position': <<(uint32 3, uint32 4)>>})]");
    EXPECT_TRUE(records.at(0).hasSize);
    EXPECT_EQ(records.at(0).width, 640);
    EXPECT_EQ(records.at(0).positionX, -1);
    EXPECT_EQ(records.at(0).positionY, 5);
    EXPECT_EQ(records.at(1).height, 480);
    EXPECT_EQ(records.at(1).positionX, 3);
}

TEST(PortalStreams, ValuesOfAnotherTypeAreIgnored) {
    const auto records = streams(
        "[(1, {'source_type': <'window'>, 'size': <(640.0, 480.0)>, 'position': <'0,0'>,"
        " 'id': <uint32 5>})]");
    EXPECT_EQ(records.at(0).kind, PortalStreamKind::Monitor);
    EXPECT_FALSE(records.at(0).hasSize);
    EXPECT_FALSE(records.at(0).hasPosition);
    EXPECT_EQ(records.at(0).title, "Screen");
}

TEST(PortalStreams, AnEmptyIdIsNoTitle) {
    EXPECT_EQ(streams("[(1, {'id': <''>})]").at(0).title, "Screen");
    EXPECT_EQ(streams("[(1, {'id': <''>})]", kPortalSourceWindow).at(0).title, "Window");
}

TEST(PortalStreams, AnEmptyListOrAnotherTypeGivesNone) {
    EXPECT_TRUE(streams("[]").empty());
    GVariant* other = g_variant_ref_sink(g_variant_new_string("no streams"));
    EXPECT_TRUE(parsePortalStreams(other, kPortalSourceMonitor).empty());
    g_variant_unref(other);
}

}  // namespace
}  // namespace pelora
