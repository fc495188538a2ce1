// A desktop put together from its windows, on private servers whose root window really reads black.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "rig/environment.h"
#include "rig/expect_message.h"
#include "rig/private_xvfb.h"
#include "rig/rgb_picture.h"
#include "rig/x11_client.h"
#include "x11/display.h"
#include "x11/drawable_grab.h"
#include "x11/monitor_frame_source.h"
#include "x11/shm_capture.h"
#include "x11/stacked_capture.h"
#include "x11/window_stack.h"

namespace pelora {
namespace {

using rig::Color;
using rig::messageOf;
using rig::RgbPicture;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr Color kBlack{0, 0, 0};
constexpr Color kRed{200, 40, 40};
constexpr Color kGreen{40, 200, 40};
constexpr Color kBlue{40, 40, 200};

class StackedCapture : public testing::Test {
  protected:
    StackedCapture()
        : server_(kWidth, kHeight),
          variable_("DISPLAY", server_.displayName().c_str()),
          wayland_("WAYLAND_DISPLAY", nullptr),
          client_(server_.displayName()),
          display_(x11OpenDisplayOrThrow()),
          shm_(display_.get()) {}

    RgbPicture grab(int x = 0, int y = 0, int width = kWidth, int height = kHeight) {
        RgbPicture picture;
        x11GrabMonitorByStackingWindows(display_.get(), client_.rootWindow(), shm_, x, y, width,
                                        height, picture.rgb, picture.stride);
        return picture;
    }

    unsigned long openSquare(int x, int y, int side, Color color, unsigned long parent = 0) {
        return client_.open(
            {.x = x, .y = y, .width = side, .height = side, .quarters = {color}, .parent = parent});
    }
    void openPopup(int x, int y, int side, Color color) {
        client_.open({.x = x,
                      .y = y,
                      .width = side,
                      .height = side,
                      .quarters = {color},
                      .overrideRedirect = true});
    }

    rig::PrivateXvfb server_;
    rig::ScopedVariable variable_;
    rig::ScopedVariable wayland_;
    rig::X11Client client_;
    XDisplayPtr display_;
    X11ShmCapture shm_;
};

TEST_F(StackedCapture, AsksForNoMorePixelsAtOnceThanItKeepsRoomFor) {
    constexpr int kWindows = 20;
    constexpr size_t kRoomBytes = size_t{32} << 20;
    static_assert(size_t{kWindows} * kWidth * kHeight * 4 > kRoomBytes);
    for (int window = 0; window < kWindows; ++window) {
        client_.open({.width = kWidth, .height = kHeight, .quarters = {kRed}});
    }
    openSquare(100, 100, 200, kGreen);
    const RgbPicture picture = grab();
    EXPECT_EQ(picture.at(50, 50), kRed);
    EXPECT_EQ(picture.at(200, 200), kGreen);
    EXPECT_EQ(shm_.segment().capacity(), kRoomBytes);
}

TEST_F(StackedCapture, PaintsTheWindowsBottomFirst) {
    openSquare(100, 100, 200, kRed);
    openSquare(200, 200, 200, kGreen);
    const RgbPicture picture = grab();
    EXPECT_EQ(picture.stride, kWidth * 3);
    EXPECT_EQ(picture.rgb.size(), size_t{kWidth} * kHeight * 3);
    EXPECT_EQ(picture.at(99, 100), kBlack);
    EXPECT_EQ(picture.at(100, 100), kRed);
    EXPECT_EQ(picture.at(199, 299), kRed);
    EXPECT_EQ(picture.at(200, 200), kGreen);
    EXPECT_EQ(picture.at(399, 399), kGreen);
    EXPECT_EQ(picture.at(400, 399), kBlack);
}

TEST_F(StackedCapture, PaintsPopupsOverWhatTheyCover) {
    const auto window = openSquare(100, 100, 300, kRed);
    openPopup(150, 150, 100, kGreen);
    openPopup(200, 200, 100, kBlue);
    // What a window manager lists; popups are nobody's clients.
    client_.setRootProperty("_NET_CLIENT_LIST_STACKING", "WINDOW", 32, {window});
    const RgbPicture picture = grab();
    EXPECT_EQ(picture.at(149, 149), kRed);
    EXPECT_EQ(picture.at(150, 150), kGreen);
    EXPECT_EQ(picture.at(200, 200), kBlue);
    EXPECT_EQ(picture.at(299, 299), kBlue);
    EXPECT_EQ(picture.at(300, 300), kRed);
}

TEST_F(StackedCapture, FollowsTheStackingListAndGrabsEachWindowOnce) {
    const auto lower = openSquare(100, 100, 200, kRed);
    const auto upper = openSquare(100, 100, 200, kGreen);
    client_.setRootProperty("_NET_CLIENT_LIST_STACKING", "WINDOW", 32, {upper, lower});
    client_.setRootProperty("_NET_CLIENT_LIST", "WINDOW", 32, {lower, upper});
    EXPECT_THAT(
        x11DiscoverStackedWindows(display_.get(), client_.rootWindow()),
        ElementsAre(Field(&X11StackedWindow::id, upper), Field(&X11StackedWindow::id, lower)));
    // The tree alone would say green.
    EXPECT_EQ(grab().at(150, 150), kRed);
}

TEST_F(StackedCapture, ReadsOnlyPropertiesThatHoldWindows) {
    const auto root = client_.rootWindow();
    const auto read = [&] {
        return x11ReadPropertyWindowList(display_.get(), root, "_NET_CLIENT_LIST");
    };
    EXPECT_THAT(read(), IsEmpty());
    client_.setRootProperty("_NET_CLIENT_LIST", "WINDOW", 32, {11, 12});
    EXPECT_THAT(read(), ElementsAre(11, 12));
    client_.setRootProperty("_NET_CLIENT_LIST", "CARDINAL", 32, {11, 12});
    EXPECT_THAT(read(), IsEmpty());
    // Eight bits of type WINDOW: not longs in Xlib's memory.
    client_.setRootProperty("_NET_CLIENT_LIST", "WINDOW", 8, {1, 2, 3});
    EXPECT_THAT(read(), IsEmpty());
    EXPECT_EQ(messageOf([&] {
                  x11ReadPropertyWindowList(display_.get(), 123456789, "_NET_CLIENT_LIST");
              }),
              "XGetWindowProperty(_NET_CLIENT_LIST) failed");
}

TEST_F(StackedCapture, PassesOverWindowsThatAreListedButGone) {
    openSquare(100, 100, 200, kRed);
    client_.setRootProperty("_NET_CLIENT_LIST_STACKING", "WINDOW", 32, {123456789, 0, 1});
    EXPECT_EQ(grab().at(150, 150), kRed);
}

TEST_F(StackedCapture, CollectsAParentBeforeItsChildrenAndSiblingsBottomToTop) {
    const auto first = openSquare(0, 0, 300, kRed);
    const auto lower = openSquare(10, 10, 50, kGreen, first);
    const auto upper = openSquare(10, 10, 50, kBlue, first);
    const auto inner = openSquare(5, 5, 20, kRed, lower);
    std::vector<X11Id> found;
    x11CollectDescendantWindowsRecursive(display_.get(), first, found);
    EXPECT_THAT(found, ElementsAre(first, lower, inner, upper));
    x11CollectDescendantWindowsRecursive(display_.get(), first, found);
    EXPECT_EQ(found.size(), 4U);
    client_.unmap(lower);
    found.clear();
    x11CollectDescendantWindowsRecursive(display_.get(), first, found);
    EXPECT_THAT(found, ElementsAre(first, upper));
}

TEST_F(StackedCapture, PaintsOnlyWhatLiesInTheRegion) {
    client_.open({.x = 100, .y = 100, .width = 200, .height = 200, .quarters = {kRed, kGreen}});
    const RgbPicture picture = grab(150, 120, 100, 50);
    EXPECT_EQ(picture.at(0, 0), kRed);
    EXPECT_EQ(picture.at(49, 49), kRed);
    EXPECT_EQ(picture.at(50, 0), kGreen);
    EXPECT_EQ(picture.at(99, 49), kGreen);
}

TEST_F(StackedCapture, PaintsAWindowThatLiesHalfOutsideOfTheScreen) {
    client_.takeWindowsOffTheRoot();
    client_.open({.x = -100, .y = -50, .quarters = {kRed, kGreen, kBlue, kRed}});
    const RgbPicture picture = grab();
    EXPECT_EQ(picture.at(0, 0), kGreen);
    EXPECT_EQ(picture.at(99, 24), kGreen);
    EXPECT_EQ(picture.at(0, 25), kRed);
    EXPECT_EQ(picture.at(100, 0), kBlack);
}

TEST_F(StackedCapture, CountsAWindowOutsideOfTheRegionAsPainted) {
    openSquare(500, 400, 100, kRed);
    const RgbPicture picture = grab(0, 0, 100, 100);
    EXPECT_EQ(picture.at(50, 50), kBlack);
}

TEST_F(StackedCapture, LeavesBordersOut) {
    client_.takeWindowsOffTheRoot();
    client_.open({.x = 100,
                  .y = 100,
                  .width = 200,
                  .height = 100,
                  .quarters = {kRed, kGreen, kBlue, kRed},
                  .borderWidth = 9});
    const RgbPicture picture = grab();
    EXPECT_EQ(picture.at(108, 109), kBlack);
    EXPECT_EQ(picture.at(109, 109), kRed);
    EXPECT_EQ(picture.at(208, 158), kRed);
    EXPECT_EQ(picture.at(209, 158), kGreen);
    EXPECT_EQ(picture.at(208, 159), kBlue);
    EXPECT_EQ(picture.at(309, 150), kBlack);
}

TEST_F(StackedCapture, LeavesNoRedirectBehind) {
    const auto window = openSquare(100, 100, 200, kRed);
    grab();
    X11Id pixmap = 0;
    EXPECT_FALSE(x11AcquireNamedWindowPixmap(display_.get(), window, pixmap));
}

TEST_F(StackedCapture, SkipsBlackWindows) {
    openSquare(100, 100, 200, kRed);
    openSquare(150, 150, 50, kBlack);
    EXPECT_EQ(grab().at(160, 160), kRed);
}

TEST_F(StackedCapture, SaysWhyNothingWasPainted) {
    const std::string none =
        "X11 stacked window capture found zero X11 windows; this session may be Wayland-only. Try "
        "Wayland portal capture instead of PELORA_LINUX_SESSION=x11";
    const std::string wayland =
        "X11 stacked window capture painted zero windows while WAYLAND_DISPLAY is set; native "
        "desktop pixels are not available via X11. Use Wayland portal capture (remove "
        "PELORA_LINUX_SESSION=x11) or log into an Xorg session";
    EXPECT_EQ(messageOf([&] { grab(); }), none);
    {
        const rig::ScopedVariable empty("WAYLAND_DISPLAY", "");
        EXPECT_EQ(messageOf([&] { grab(); }), none);
    }
    {
        const rig::ScopedVariable set("WAYLAND_DISPLAY", "wayland-0");
        EXPECT_EQ(messageOf([&] { grab(); }), wayland);
    }
    openSquare(150, 150, 50, kBlack);
    EXPECT_EQ(messageOf([&] { grab(); }),
              "X11 stacked window capture painted zero windows after trying 1 candidates");
}

TEST_F(StackedCapture, RefusesWhatItCannotGrab) {
    std::vector<uint8_t> rgb;
    int stride = 0;
    const auto call = [&](X11Display* display, X11Id root, int width, int height) {
        return messageOf([&] {
            x11GrabMonitorByStackingWindows(display, root, shm_, 0, 0, width, height, rgb, stride);
        });
    };
    const auto root = client_.rootWindow();
    EXPECT_EQ(call(nullptr, root, 1, 1), "x11GrabMonitorByStackingWindows requires display");
    EXPECT_EQ(call(display_.get(), 0, 1, 1), "x11GrabMonitorByStackingWindows requires root");
    EXPECT_EQ(call(display_.get(), root, 0, 1),
              "x11GrabMonitorByStackingWindows requires captureWidth > 0");
    EXPECT_EQ(call(display_.get(), root, 1, 0),
              "x11GrabMonitorByStackingWindows requires captureHeight > 0");
}

TEST_F(StackedCapture, GrabsOneRegionOfAWindowThatIsRedirectedAlready) {
    const auto window =
        client_.open({.x = 100, .y = 100, .quarters = {kRed, kGreen}, .borderWidth = 5});
    std::vector<uint8_t> rgb;
    int stride = 0;
    const auto call = [&](int width, int height) {
        return x11TryGrabCompositeWindowPixmapRegion(display_.get(), window, shm_, 90, 10, width,
                                                     height, rgb, stride);
    };
    EXPECT_FALSE(call(20, 10));
    client_.takeWindowsOffTheRoot();
    ASSERT_TRUE(call(20, 10));
    const RgbPicture picture{rgb, 20, 10, stride};
    EXPECT_EQ(picture.at(9, 0), kRed);
    EXPECT_EQ(picture.at(10, 9), kGreen);
    EXPECT_EQ(messageOf([&] { call(0, 1); }),
              "x11TryGrabCompositeWindowPixmapRegion requires grabWidth > 0");
    EXPECT_EQ(messageOf([&] { call(1, 0); }),
              "x11TryGrabCompositeWindowPixmapRegion requires grabHeight > 0");
    client_.destroy(window);
    EXPECT_FALSE(call(20, 10));
}

TEST_F(StackedCapture, IsWhatAMonitorRecordingFallsBackToWhenTheRootReadsBlack) {
    client_.takeWindowsOffTheRoot();
    openSquare(100, 100, 200, kRed);
    openSquare(200, 200, 200, kGreen);
    X11MonitorFrameSource source("x11-monitor:0");
    source.prepareCapture(kWidth);
    RgbPicture picture;
    int width = 0;
    int height = 0;
    ASSERT_TRUE(source.grabRgbFrame(picture.rgb, width, height, picture.stride));
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    EXPECT_EQ(picture.at(150, 150), kRed);
    EXPECT_EQ(picture.at(250, 250), kGreen);
    EXPECT_EQ(picture.at(50, 50), kBlack);
}

}  // namespace
}  // namespace pelora
