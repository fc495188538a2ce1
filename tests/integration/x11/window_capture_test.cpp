// Windows of known colours, read through their own redirect on private servers.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "rig/child_process.h"
#include "rig/environment.h"
#include "rig/expect_message.h"
#include "rig/private_xvfb.h"
#include "rig/rgb_picture.h"
#include "rig/temporary_folder.h"
#include "rig/x11_client.h"
#include "x11/composite_capture.h"
#include "x11/display.h"
#include "x11/drawable_grab.h"
#include "x11/image_conversion.h"
#include "x11/shm_capture.h"
#include "x11/window_frame_source.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

using rig::Color;
using rig::messageOf;
using rig::RgbPicture;

const std::vector<Color> kQuarters = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {200, 200, 40}};
const std::vector<Color> kCover = {{90, 90, 90}};

RgbPicture grabOne(X11WindowFrameSource& source) {
    RgbPicture frame;
    EXPECT_TRUE(source.grabRgbFrame(frame.rgb, frame.width, frame.height, frame.stride));
    return frame;
}

// Every pixel of the frame is that of a window of quarters of this size.
void expectQuarters(const RgbPicture& frame, const std::vector<Color>& quarters) {
    int wrong = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const size_t index = (x < frame.width / 2 ? 0U : 1U) + (y < frame.height / 2 ? 0U : 2U);
            wrong += frame.at(x, y) == quarters[index] ? 0 : 1;
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << frame.width << "x" << frame.height << " pixels";
}

class WindowCapture : public testing::Test {
  protected:
    void startServer(const std::vector<std::string>& arguments = {}) {
        server_ = std::make_unique<rig::PrivateXvfb>(800, 600, arguments);
        variable_ =
            std::make_unique<rig::ScopedVariable>("DISPLAY", server_->displayName().c_str());
        client_ = std::make_unique<rig::X11Client>(server_->displayName());
        display_ = x11OpenDisplayOrThrow();
    }

    std::unique_ptr<rig::ChildProcess> startProgram(const std::vector<std::string>& command) {
        return std::make_unique<rig::ChildProcess>(
            command,
            rig::Environment{{"HOME", folder_.path()},
                             {"XDG_RUNTIME_DIR", folder_.path()},
                             {"XDG_CONFIG_HOME", folder_.path()},
                             {"XDG_CACHE_HOME", folder_.path()},
                             {"XDG_DATA_HOME", folder_.path()}},
            folder_.file("program.log"));
    }

    std::unique_ptr<X11WindowFrameSource> preparedSource(unsigned long window) {
        auto source =
            std::make_unique<X11WindowFrameSource>(display_.get(), static_cast<int>(window));
        source->prepareCapture(4000);
        return source;
    }

    bool serverRedirects(unsigned long window) {
        // A pixmap can be named only for a window that somebody redirects.
        X11ShmCapture shm(display_.get());
        std::vector<uint8_t> rgb;
        int stride = 0;
        return x11TryGrabCompositeWindowPixmapRegion(display_.get(), window, shm, 0, 0, 10, 10, rgb,
                                                     stride);
    }

    rig::TemporaryFolder folder_;
    std::unique_ptr<rig::PrivateXvfb> server_;
    std::unique_ptr<rig::ScopedVariable> variable_;
    std::unique_ptr<rig::X11Client> client_;
    XDisplayPtr display_;
};

TEST_F(WindowCapture, ReadsAWindowThatAnotherOneCovers) {
    startServer();
    const auto window = client_->open({.x = 50, .y = 60, .quarters = kQuarters});
    client_->open({.x = 40, .y = 50, .width = 300, .height = 300, .quarters = kCover});
    const auto source = preparedSource(window);
    EXPECT_EQ(source->nativeResolution(), std::make_pair(200, 150));
    EXPECT_EQ(source->encodeResolution(), std::make_pair(200, 150));
    expectQuarters(grabOne(*source), kQuarters);
}

TEST_F(WindowCapture, ReadsAWindowThatLiesHalfOutsideOfTheScreen) {
    startServer();
    const auto window = client_->open({.x = -100, .y = 520, .quarters = kQuarters});
    const auto source = preparedSource(window);
    expectQuarters(grabOne(*source), kQuarters);
}

TEST_F(WindowCapture, LeavesTheBorderOfAWindowOut) {
    startServer();
    const auto window = client_->open({.x = 50, .y = 60, .quarters = kQuarters, .borderWidth = 7});
    const auto source = preparedSource(window);
    expectQuarters(grabOne(*source), kQuarters);
}

TEST_F(WindowCapture, TellsTheShrinkingOfAWindowWithABorderFromTheBordersOwnPixels) {
    startServer();
    const auto window = client_->open({.x = 50, .y = 60, .quarters = kQuarters, .borderWidth = 7});
    const auto source = preparedSource(window);
    grabOne(*source);
    client_->moveResize(window, 50, 60, 196, 150);
    EXPECT_EQ(messageOf([&] { grabOne(*source); }),
              "X11 composite capture error 8: BadMatch (invalid parameter attributes)");
}

TEST_F(WindowCapture, FollowsABorderThatChangesBetweenTwoFrames) {
    startServer();
    const auto window = client_->open({.x = 50, .y = 60, .quarters = kQuarters});
    const auto source = preparedSource(window);
    for (const unsigned border : {0U, 9U, 9U, 2U, 0U}) {
        XSetWindowBorderWidth(client_->display(), window, border);
        client_->sync();
        expectQuarters(grabOne(*source), kQuarters);
        expectQuarters(grabOne(*source), kQuarters);
    }
}

TEST_F(WindowCapture, SeesWhatIsPaintedBetweenTwoFrames) {
    startServer();
    const auto window = client_->open({.x = 50, .y = 60, .quarters = kQuarters});
    const auto source = preparedSource(window);
    expectQuarters(grabOne(*source), kQuarters);
    for (const auto& color : {kCover[0], kQuarters[1]}) {
        XSetWindowBackground(
            client_->display(), window,
            static_cast<unsigned long>(color.red) << 16 | color.green << 8 | color.blue);
        XClearWindow(client_->display(), window);
        client_->sync();
        expectQuarters(grabOne(*source), {color, color, color, color});
    }
}

TEST_F(WindowCapture, LeavesNoEventsInTheQueueOfTheConnection) {
    startServer();
    const auto window = client_->open({.x = 50, .y = 60, .quarters = kQuarters});
    auto source = preparedSource(window);
    for (int step = 0; step < 20; ++step) {
        client_->moveResize(window, 20 + step, 20, 300 + step, 300);
        grabOne(*source);
        EXPECT_EQ(XPending(display_.get()), 0);
    }
    client_->moveResize(window, 20, 20, 300, 300);
    source.reset();
    EXPECT_EQ(XPending(display_.get()), 0);
    client_->moveResize(window, 30, 30, 200, 200);
    EXPECT_EQ(XPending(display_.get()), 0);
}

TEST_F(WindowCapture, KeepsTheTopLeftPartOfAWindowThatGrows) {
    startServer();
    const auto window = client_->open({.x = 50, .y = 60, .quarters = kQuarters});
    const auto source = preparedSource(window);
    client_->moveResize(window, 20, 20, 400, 300);
    const RgbPicture frame = grabOne(*source);
    EXPECT_EQ(frame.width, 200);
    EXPECT_EQ(frame.height, 150);
    EXPECT_EQ(frame.at(0, 0), kQuarters[0]);
}

TEST_F(WindowCapture, FailsWithTheServersWordsWhenAWindowShrinks) {
    startServer();
    const auto window = client_->open({.x = 50, .y = 60, .quarters = kQuarters});
    const auto source = preparedSource(window);
    grabOne(*source);
    client_->moveResize(window, 50, 60, 100, 100);
    EXPECT_EQ(messageOf([&] { grabOne(*source); }),
              "X11 shm capture error 8: BadMatch (invalid parameter attributes)");
}

TEST_F(WindowCapture, FailsWithTheServersWordsWhenAWindowIsDestroyed) {
    startServer();
    const auto window = client_->open({.x = 50, .y = 60, .quarters = kQuarters});
    auto source = preparedSource(window);
    grabOne(*source);
    client_->destroy(window);
    EXPECT_EQ(messageOf([&] { grabOne(*source); }),
              "X11 composite capture error 3: BadWindow (invalid Window parameter)");
    source.reset();  // undoes a redirect that went with its window
}

TEST_F(WindowCapture, FailsWithTheServersWordsWhenAWindowIsUnmapped) {
    startServer();
    const auto window = client_->open({.x = 50, .y = 60, .quarters = kQuarters});
    const auto source = preparedSource(window);
    grabOne(*source);
    client_->unmap(window);
    EXPECT_EQ(messageOf([&] { grabOne(*source); }),
              "X11 composite capture error 8: BadMatch (invalid parameter attributes)");
}

TEST_F(WindowCapture, UndoesTheRedirectAtItsEnd) {
    startServer();
    const auto window = client_->open({.x = 50, .y = 60, .quarters = kQuarters});
    EXPECT_FALSE(serverRedirects(window));
    auto source = preparedSource(window);
    grabOne(*source);
    EXPECT_TRUE(serverRedirects(window));
    source.reset();
    EXPECT_FALSE(serverRedirects(window));
}

TEST_F(WindowCapture, ScalesToTheTargetWidth) {
    startServer();
    const auto window = client_->open({.x = 50, .y = 60, .quarters = kQuarters});
    X11WindowFrameSource source(display_.get(), static_cast<int>(window));
    source.prepareCapture(100);
    EXPECT_EQ(source.encodeResolution(), std::make_pair(100, 74));
    const RgbPicture frame = grabOne(source);
    EXPECT_EQ(frame.stride, 300);
    EXPECT_EQ(frame.at(49, 36), kQuarters[0]);
    EXPECT_EQ(frame.at(50, 36), kQuarters[1]);
    EXPECT_EQ(frame.at(49, 37), kQuarters[2]);
    EXPECT_EQ(frame.at(50, 37), kQuarters[3]);
}

TEST_F(WindowCapture, GrabsDirectlyWhereTheServerHasNoRedirects) {
    startServer({"-extension", "Composite"});
    const auto window = client_->open({.x = 50, .y = 60, .quarters = kQuarters, .borderWidth = 3});
    X11CompositeCapture composite(display_.get(), window);
    EXPECT_FALSE(composite.isActive());
    EXPECT_EQ(messageOf([&] { composite.grab(0, 0, 1, 1); }),
              "X11CompositeCapture.grab called while inactive");
    const auto source = preparedSource(window);
    expectQuarters(grabOne(*source), kQuarters);
    client_->destroy(window);
    // 9 or 3, as the server's version pleases.
    EXPECT_TRUE(messageOf([&] { grabOne(*source); }).starts_with("X11 shm capture error "));
}

TEST_F(WindowCapture, FailsAtTheThirdBlackFrameInARow) {
    startServer();
    const rig::ScopedVariable wayland("WAYLAND_DISPLAY", nullptr);
    const auto window = client_->open({.x = 50, .y = 60, .quarters = {{0, 0, 0}}});
    const auto source = preparedSource(window);
    grabOne(*source);
    grabOne(*source);
    EXPECT_EQ(messageOf([&] { grabOne(*source); }),
              "X11 capture returned black frames via XComposite; this desktop session may not "
              "support screen capture");
}

TEST_F(WindowCapture, RefusesWhatItCannotRecord) {
    startServer();
    X11Display* display = display_.get();
    EXPECT_EQ(messageOf([&] { X11WindowFrameSource(nullptr, 1); }),
              "X11WindowFrameSource requires display");
    EXPECT_EQ(messageOf([&] { X11WindowFrameSource(display, 0); }),
              "X11WindowFrameSource requires positive windowId");
    EXPECT_EQ(messageOf([&] { X11WindowFrameSource(display, -5); }),
              "X11WindowFrameSource requires positive windowId");
    EXPECT_EQ(messageOf([&] { X11WindowFrameSource(display, 123456789); }),
              "X11WindowFrameSource window is not available");
    const auto window = client_->open({.quarters = kQuarters});
    X11WindowFrameSource source(display, static_cast<int>(window));
    EXPECT_EQ(messageOf([&] { source.prepareCapture(0); }),
              "X11WindowFrameSource.prepareCapture requires targetWidth > 0");
    EXPECT_EQ(messageOf([&] { grabOne(source); }),
              "X11WindowFrameSource.grabRgbFrame requires prepareCapture");
    EXPECT_EQ(messageOf([&] { X11CompositeCapture(nullptr, window); }),
              "X11CompositeCapture requires display");
    EXPECT_EQ(messageOf([&] { X11CompositeCapture(display, 0); }),
              "X11CompositeCapture requires window");
}

TEST_F(WindowCapture, RedirectsTheSubwindowsWhereTheWindowItselfIsRefused) {
    startServer();
    const X11CompositeCapture composite(display_.get(), client_->rootWindow());
    EXPECT_TRUE(composite.isActive());
    EXPECT_FALSE(composite.usesWindowRedirect());
    EXPECT_TRUE(composite.usesSubwindowsRedirect());
}

TEST_F(WindowCapture, ReadsACoveredWindowUnderAWindowManager) {
    startServer();
    if (!rig::haveProgram("openbox")) {
        GTEST_SKIP() << "openbox is not installed";
    }
    const auto manager = startProgram({"openbox", "--sm-disable"});
    ASSERT_TRUE(
        rig::waitUntil([&] { return !client_->windowList("_NET_SUPPORTING_WM_CHECK").empty(); }));
    const auto window = client_->open({.x = 50, .y = 60, .quarters = kQuarters});
    const auto cover =
        client_->open({.x = 30, .y = 30, .width = 400, .height = 400, .quarters = kCover});
    ASSERT_TRUE(rig::waitUntil(
        [&] { return client_->windowList("_NET_CLIENT_LIST_STACKING").size() == 2; }));
    client_->raise(cover);
    const auto source = preparedSource(window);
    expectQuarters(grabOne(*source), kQuarters);
}

TEST_F(WindowCapture, ReadsACoveredWindowUnderACompositor) {
    startServer();
    if (!rig::haveProgram("picom")) {
        GTEST_SKIP() << "picom is not installed";
    }
    const auto compositor =
        startProgram({"picom", "--backend", "xrender", "--config", "/dev/null"});
    const auto window = client_->open({.x = 50, .y = 60, .quarters = kQuarters});
    client_->open({.x = 40, .y = 50, .width = 300, .height = 300, .quarters = kCover});
    // The compositor redirects every window, so that pixmaps can be named without us.
    ASSERT_TRUE(rig::waitUntil([&] { return serverRedirects(window); }));
    auto source = preparedSource(window);
    expectQuarters(grabOne(*source), kQuarters);
    source.reset();
    EXPECT_TRUE(serverRedirects(window)) << "the compositor's redirect was undone too";
}

}  // namespace
}  // namespace pelora
