// Grabs of a real server's screen, and the segments behind them.
#include "x11/shm_capture.h"

#include <gtest/gtest.h>
#include <xcb/shm.h>

#include "rig/child_process.h"
#include "rig/environment.h"
#include "rig/expect_message.h"
#include "rig/log_file.h"
#include "rig/private_xvfb.h"
#include "rig/process_facts.h"
#include "rig/test_card.h"
#include "x11/display.h"
#include "x11/drawable_grab.h"
#include "x11/image_conversion.h"
#include "x11/requests.h"
#include "x11/shm_segment.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

using rig::messageOf;

class ShmCapture : public testing::Test {
  protected:
    Window root() const { return DefaultRootWindow(display_.get()); }

    Window openWindow(int width, int height) const {
        const Window window =
            XCreateSimpleWindow(display_.get(), root(), 10, 10, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, 0, 0xFFFFFF);
        XMapWindow(display_.get(), window);
        XSync(display_.get(), False);
        return window;
    }

    std::string grabbedCardDifference(XImage* image) const {
        std::vector<uint8_t> rgb;
        int stride = 0;
        x11ConvertXImageToRgb24(display_.get(), image, image->width, image->height, rgb, stride);
        return rig::cardDifference({rgb.data(), image->width, image->height, stride}, 0);
    }

    rig::PrivateXvfb server_{640, 480};
    rig::ScopedVariable variable_{"DISPLAY", server_.displayName().c_str()};
    rig::ScopedVariable debug_{"PELORA_LINUX_DEBUG", nullptr};
    XDisplayPtr display_ = x11OpenDisplayOrThrow();
};

TEST_F(ShmCapture, SeesTheScreenAsItIs) {
    rig::paintTestCard(display_.get(), {0, 0, 640, 480});
    X11ShmCapture capture(display_.get());
    EXPECT_EQ(grabbedCardDifference(capture.grab(root(), 0, 0, 640, 480)), "");
    rig::paintTestCard(display_.get(), {101, 57, 320, 240}, 0, 0xFF00FF);
    EXPECT_EQ(grabbedCardDifference(capture.grab(root(), 101, 57, 320, 240)), "");
}

TEST_F(ShmCapture, SeesTheSameByThePlainPath) {
    rig::paintTestCard(display_.get(), {101, 57, 320, 240});
    const XImagePtr image(x11TryGetImage(display_.get(), root(), 101, 57, 320, 240));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(grabbedCardDifference(image.get()), "");
}

TEST_F(ShmCapture, ADrawableIsReadByThePlainPathWhereTheSegmentFails) {
    rig::paintTestCard(display_.get(), {0, 0, 320, 240});
    X11ShmCapture capture(display_.get());
    capture.grab(root(), 0, 0, 320, 240);
    // As if the server had lost it.
    xcb_shm_detach(x11ConnectionOf(display_.get()), capture.segment().id());
    std::vector<uint8_t> rgb;
    int stride = 0;
    ASSERT_TRUE(
        x11GrabDrawableRegionToRgb(display_.get(), capture, root(), 0, 0, 320, 240, rgb, stride));
    EXPECT_EQ(rig::cardDifference({rgb.data(), 320, 240, stride}, 0), "");
}

TEST_F(ShmCapture, ADrawableIsSaidToBeBlackOnlyWhereItIs) {
    const rig::LogFile log;
    X11ShmCapture capture(display_.get());
    std::vector<uint8_t> rgb;
    int stride = 0;
    const auto grab = [&] {
        return x11GrabDrawableRegionToRgb(display_.get(), capture, root(), 0, 0, 320, 240, rgb,
                                          stride);
    };
    rig::paintTestCard(display_.get(), {0, 0, 320, 240});
    EXPECT_TRUE(grab());
    EXPECT_FALSE(log.contains("black")) << log.text();
    XSetWindowBackground(display_.get(), root(), 0);
    XClearWindow(display_.get(), root());
    XSync(display_.get(), False);
    EXPECT_FALSE(grab());
    EXPECT_TRUE(log.contains("drawable shm grab returned black pixels"));
}

TEST_F(ShmCapture, ReusesOneSegmentForOneSize) {
    X11ShmCapture capture(display_.get());
    EXPECT_TRUE(rig::waitUntil([] { return rig::sysvSegmentCount(getpid()) == 0; }));
    const XImage* const first = capture.tryGrab(root(), 0, 0, 320, 240);
    const char* const pixels = first->data;
    EXPECT_EQ(rig::sysvSegmentCount(getpid()), 1U);
    for (int round = 0; round < 10; ++round) {
        const XImage* const next = capture.tryGrab(root(), round, round, 320, 240);
        EXPECT_EQ(next, first);
        EXPECT_EQ(next->data, pixels);
    }
    EXPECT_EQ(rig::sysvSegmentCount(getpid()), 1U);
}

TEST_F(ShmCapture, LeavesNoSegmentAndNoMappingBehindWhenSizesChange) {
    X11ShmCapture capture(display_.get());
    capture.grab(root(), 0, 0, 64, 64);
    const size_t mappings = rig::mappingCount(getpid());
    for (int round = 0; round < 300; ++round) {
        capture.grab(root(), 0, 0, 64 + round % 7, 64 + round % 5);
        ASSERT_EQ(rig::sysvSegmentCount(getpid()), 1U);
    }
    EXPECT_LE(rig::mappingCount(getpid()), mappings + 5);
    capture.destroySegment();
    EXPECT_TRUE(rig::waitUntil([] { return rig::sysvSegmentCount(getpid()) == 0; }));
    EXPECT_NE(capture.tryGrab(root(), 0, 0, 64, 64), nullptr);
}

TEST_F(ShmCapture, ReportsAWindowThatVanished) {
    X11ShmCapture capture(display_.get());
    const Window window = openWindow(50, 40);
    EXPECT_NE(capture.tryGrab(window, 0, 0, 50, 40), nullptr);
    XDestroyWindow(display_.get(), window);
    const rig::ScopedVariable debug("PELORA_LINUX_DEBUG", "1");
    testing::internal::CaptureStderr();
    EXPECT_EQ(capture.tryGrab(window, 0, 0, 50, 40), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[pelora-linux] X11ShmCapture.tryGrab failed: X11 shm capture error 9: BadDrawable "
              "(invalid Pixmap or Window parameter)\n");
    {
        const rig::ScopedVariable quiet("PELORA_LINUX_DEBUG", nullptr);
        EXPECT_EQ(messageOf([&] { capture.grab(window, 0, 0, 50, 40); }),
                  "X11 shm capture error 9: BadDrawable (invalid Pixmap or Window parameter)");
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(x11TryGetImage(display_.get(), window, 0, 0, 50, 40), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[pelora-linux] x11TryGetImage failed: X11 get image error 9: BadDrawable (invalid "
              "Pixmap or Window parameter)\n");
}

TEST_F(ShmCapture, ReportsARegionOutsideOfTheDrawable) {
    X11ShmCapture capture(display_.get());
    const Window window = openWindow(50, 40);
    EXPECT_EQ(messageOf([&] { capture.grab(window, 0, 0, 51, 40); }),
              "X11 shm capture error 8: BadMatch (invalid parameter attributes)");
    EXPECT_EQ(messageOf([&] { capture.grab(root(), 600, 0, 100, 100); }),
              "X11 shm capture error 8: BadMatch (invalid parameter attributes)");
}

TEST_F(ShmCapture, RefusesBadArguments) {
    X11ShmCapture capture(display_.get());
    EXPECT_EQ(messageOf([] { X11ShmCapture none(nullptr); }), "X11ShmCapture requires display");
    EXPECT_EQ(messageOf([&] { capture.tryGrab(0, 0, 0, 0, 0); }),
              "X11ShmCapture.tryGrab requires drawable");
    EXPECT_EQ(messageOf([&] { capture.tryGrab(root(), 0, 0, 0, 0); }),
              "X11ShmCapture.ensureSegment requires width > 0");
    EXPECT_EQ(messageOf([&] { capture.tryGrab(root(), 0, 0, 8, 0); }),
              "X11ShmCapture.ensureSegment requires height > 0");
    EXPECT_EQ(messageOf([&] { x11TryGetImage(display_.get(), 0, 0, 0, 0, 0); }),
              "x11TryGetImage requires drawable");
    EXPECT_EQ(messageOf([&] { x11TryGetImage(display_.get(), root(), 0, 0, 0, 0); }),
              "x11TryGetImage requires width > 0");
    EXPECT_EQ(messageOf([&] { x11TryGetImage(display_.get(), root(), 0, 0, 8, 0); }),
              "x11TryGetImage requires height > 0");
}

TEST_F(ShmCapture, SaysWhichVersionItFound) {
    const rig::ScopedVariable debug("PELORA_LINUX_DEBUG", "1");
    testing::internal::CaptureStderr();
    { const X11ShmCapture capture(display_.get()); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[pelora-linux] X11ShmCapture: initialized XShm version 1.2\n");
}

TEST(ShmCaptureWithoutTheExtension, IsRefused) {
    const rig::PrivateXvfb server(320, 240, {"-extension", "MIT-SHM"});
    const rig::ScopedVariable variable("DISPLAY", server.displayName().c_str());
    const XDisplayPtr display = x11OpenDisplayOrThrow();
    EXPECT_EQ(messageOf([&] { X11ShmCapture capture(display.get()); }),
              "XShm extension is required for X11 screen capture");
}

}  // namespace
}  // namespace pelora
