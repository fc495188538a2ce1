// The grammar of monitor paths, and what a monitor's rectangle must be.
#include <gtest/gtest.h>

#include "rig/expect_message.h"
#include "x11/discovery.h"

namespace pelora {
namespace {

using rig::messageOf;

int parsed(const std::string& path) {
    int index = -7;
    parseMonitorPath(path, index);
    return index;
}

std::string refusal(const std::string& path) {
    return messageOf([&] { parsed(path); });
}

TEST(MonitorPath, IsThePrefixAndADecimalIndex) {
    EXPECT_EQ(parsed("x11-monitor:0"), 0);
    EXPECT_EQ(parsed("x11-monitor:15"), 15);
    EXPECT_EQ(parsed("x11-monitor:007"), 7);
}

TEST(MonitorPath, NeedsThePrefix) {
    const std::string expected = "monitor path must start with x11-monitor:";
    EXPECT_EQ(refusal(""), expected);
    EXPECT_EQ(refusal("x11-monitor"), expected);
    EXPECT_EQ(refusal("portal-monitor:3"), expected);
    EXPECT_EQ(refusal(" x11-monitor:3"), expected);
    EXPECT_EQ(refusal("X11-monitor:3"), expected);
}

TEST(MonitorPath, NeedsAnIndex) {
    EXPECT_EQ(refusal("x11-monitor:"), "monitor path requires output index");
}

TEST(MonitorPath, TakesNothingButANumber) {
    const std::string expected = "monitor path output index must be an integer";
    EXPECT_EQ(refusal("x11-monitor:1a"), expected);
    EXPECT_EQ(refusal("x11-monitor: "), expected);
    EXPECT_EQ(refusal("x11-monitor:1 "), expected);
    EXPECT_EQ(refusal("x11-monitor:0x1"), expected);
    EXPECT_EQ(refusal("x11-monitor:one"), expected);
    EXPECT_EQ(refusal("x11-monitor:+"), expected);
}

TEST(MonitorPath, AcceptsABlankAndAPlusSignBeforeTheDigits) {
    EXPECT_EQ(parsed("x11-monitor: 2"), 2);
    EXPECT_EQ(parsed("x11-monitor:+2"), 2);
    EXPECT_EQ(parsed("x11-monitor:\t+3"), 3);
}

TEST(MonitorPath, RefusesNegativeNumbers) {
    EXPECT_EQ(refusal("x11-monitor:-1"), "monitor path output index must be non-negative");
    EXPECT_EQ(refusal("x11-monitor:-99999999999999999999"),
              "monitor path output index must be non-negative");
    EXPECT_EQ(parsed("x11-monitor:-0"), 0);
}

TEST(MonitorPath, KeepsTheLow32BitsOfLargeNumbers) {
    EXPECT_EQ(parsed("x11-monitor:4294967297"), 1);
    EXPECT_EQ(parsed("x11-monitor:2147483648"), -2147483647 - 1);
    EXPECT_EQ(parsed("x11-monitor:99999999999999999999"), -1);
}

std::string regionRefusal(const CaptureRegion& region) {
    return messageOf([&] { x11ValidateCaptureRegion(region, 1920, 1080); });
}

TEST(CaptureRegion, MayFillTheRootWindow) {
    EXPECT_EQ(regionRefusal({0, 0, 1920, 1080}), "");
    EXPECT_EQ(regionRefusal({1919, 1079, 1, 1}), "");
}

TEST(CaptureRegion, MustLieInsideTheRootWindow) {
    EXPECT_EQ(regionRefusal({-1, -1, 0, 0}), "monitor capture region x must be non-negative");
    EXPECT_EQ(regionRefusal({0, -1, 0, 0}), "monitor capture region y must be non-negative");
    EXPECT_EQ(regionRefusal({0, 0, 0, 0}), "monitor capture region width must be positive");
    EXPECT_EQ(regionRefusal({0, 0, 1, 0}), "monitor capture region height must be positive");
    EXPECT_EQ(regionRefusal({1, 1, 1920, 1080}),
              "monitor capture region exceeds root window width");
    EXPECT_EQ(regionRefusal({0, 1, 1920, 1080}),
              "monitor capture region exceeds root window height");
    EXPECT_EQ(regionRefusal({2147483647, 0, 2147483647, 1}),
              "monitor capture region exceeds root window width");
}

TEST(Discovery, RefusesANullDisplayAndADeadPath) {
    EXPECT_EQ(messageOf([] { x11ListMonitors(nullptr); }), "x11ListMonitors requires display");
    EXPECT_EQ(messageOf([] { x11ListWindows(nullptr, 0); }), "x11ListWindows requires display");
    EXPECT_EQ(messageOf([] { x11WindowRect(nullptr, 1); }), "x11WindowRect requires display");
    EXPECT_EQ(messageOf([] { x11ResolveMonitorCaptureRegion(nullptr, 0); }),
              "x11ResolveMonitorCaptureRegion requires display");
    EXPECT_EQ(messageOf([] { x11MonitorResolution(nullptr, "nonsense"); }),
              "monitor path must start with x11-monitor:");
}

}  // namespace
}  // namespace pelora
