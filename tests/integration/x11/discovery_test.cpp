// Monitors and windows of real servers.
#include "x11/discovery.h"

#include <X11/Xatom.h>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>

#include "rig/dummy_xorg.h"
#include "rig/environment.h"
#include "rig/expect_message.h"
#include "rig/private_xvfb.h"
#include "x11/display.h"
#include "x11/monitor_frame_source.h"
#include "x11/x11_handles.h"

namespace pelora {
namespace {

using rig::messageOf;

Window createWindow(Display* display, int x, int y, unsigned width, unsigned height) {
    return XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 0,
                               0xFFFFFF);
}

void setName(Display* display, Window window, const char* type, const std::string& bytes) {
    XChangeProperty(display, window, XA_WM_NAME, XInternAtom(display, type, False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
}

void setClientList(Display* display, const std::vector<Window>& windows) {
    XChangeProperty(display, DefaultRootWindow(display),
                    XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(windows.data()),
                    static_cast<int>(windows.size()));
    XSync(display, False);
}

class WindowList : public testing::Test {
  protected:
    rig::PrivateXvfb server_{640, 480};
    rig::ScopedVariable variable_{"DISPLAY", server_.displayName().c_str()};
    XDisplayPtr display_ = x11OpenDisplayOrThrow();
};

TEST_F(WindowList, IsEmptyWithoutAWindowManager) {
    EXPECT_TRUE(x11ListWindows(display_.get(), 0).empty());
    setClientList(display_.get(), {});
    EXPECT_TRUE(x11ListWindows(display_.get(), 0).empty());
}

TEST_F(WindowList, KeepsTheOrderOfThreeHundredWindows) {
    std::vector<Window> windows;
    for (int i = 0; i < 300; ++i) {
        windows.push_back(createWindow(display_.get(), i, 2 * i, 100, 50));
        setName(display_.get(), windows.back(), "STRING", "window " + std::to_string(i));
    }
    std::swap(windows[3], windows[250]);
    setClientList(display_.get(), windows);
    const std::vector<WindowDeviceRecord> records = x11ListWindows(display_.get(), 0);
    ASSERT_EQ(records.size(), 300U);
    for (size_t i = 0; i < records.size(); ++i) {
        const int number = i == 3 ? 250 : i == 250 ? 3 : static_cast<int>(i);
        EXPECT_EQ(records[i].windowId, static_cast<int32_t>(windows[i]));
        EXPECT_EQ(records[i].title, "window " + std::to_string(number));
        EXPECT_EQ(records[i].left, number);
        EXPECT_EQ(records[i].top, 2 * number);
        EXPECT_EQ(records[i].right, number + 100);
        EXPECT_EQ(records[i].bottom, 2 * number + 50);
        EXPECT_EQ(records[i].icon, "");
    }
}

TEST_F(WindowList, EndsAfter1024Windows) {
    const Window window = createWindow(display_.get(), 0, 0, 10, 10);
    setClientList(display_.get(), std::vector<Window>(1100, window));
    EXPECT_EQ(x11ListWindows(display_.get(), 0).size(), 1024U);
}

TEST_F(WindowList, LeavesOutTheWindowAskedFor) {
    const Window first = createWindow(display_.get(), 0, 0, 10, 10);
    const Window second = createWindow(display_.get(), 0, 0, 10, 10);
    setClientList(display_.get(), {first, second});
    const auto records = x11ListWindows(display_.get(), static_cast<int>(first));
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].windowId, static_cast<int32_t>(second));
}

TEST_F(WindowList, HasTitlesInUtf8) {
    std::vector<Window> windows;
    const auto add = [&](const char* type, const std::string& name) {
        windows.push_back(createWindow(display_.get(), 0, 0, 10, 10));
        if (type != nullptr) {
            setName(display_.get(), windows.back(), type, name);
        }
    };
    add("STRING", "Gr\xFC\xDF");
    add("STRING", "Grüße");
    add("UTF8_STRING", "Grüße");
    add(nullptr, "");
    setClientList(display_.get(), windows);
    const auto records = x11ListWindows(display_.get(), 0);
    ASSERT_EQ(records.size(), 4U);
    EXPECT_EQ(records[0].title, "Grüß");
    EXPECT_EQ(records[1].title, "Grüße");
    // Only a name of type STRING is read, where the window manager's own property holds none.
    EXPECT_EQ(records[2].title, "Window");
    EXPECT_EQ(records[3].title, "Window");
}

TEST_F(WindowList, HasTheWindowManagersTitlesWhereLatin1CannotWriteThem) {
    const auto setNetName = [&](Window window, const char* type, const std::string& name) {
        XChangeProperty(display_.get(), window, XInternAtom(display_.get(), "_NET_WM_NAME", False),
                        XInternAtom(display_.get(), type, False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(name.data()),
                        static_cast<int>(name.size()));
    };
    std::vector<Window> windows;
    for (int i = 0; i < 5; ++i) {
        windows.push_back(createWindow(display_.get(), 0, 0, 10, 10));
    }
    setName(display_.get(), windows[0], "COMPOUND_TEXT", "Mail \x1b%G\xe2\x80\x94\x1b%@ Inbox");
    setNetName(windows[0], "UTF8_STRING", "Mail — Inbox");
    setName(display_.get(), windows[1], "STRING", "plain");
    setNetName(windows[1], "UTF8_STRING", "Mail — Inbox");
    setNetName(windows[2], "UTF8_STRING", "日本語");
    setNetName(windows[3], "STRING", "of another type");
    setNetName(windows[4], "UTF8_STRING", "");
    setClientList(display_.get(), windows);
    const auto records = x11ListWindows(display_.get(), 0);
    ASSERT_EQ(records.size(), 5U);
    EXPECT_EQ(records[0].title, "Mail — Inbox");
    EXPECT_EQ(records[1].title, "plain");
    EXPECT_EQ(records[2].title, "日本語");
    EXPECT_EQ(records[3].title, "Window");
    EXPECT_EQ(records[4].title, "Window");
}

TEST_F(WindowList, FailsWhenAListedWindowHasVanished) {
    const Window window = createWindow(display_.get(), 0, 0, 10, 10);
    const Window gone = createWindow(display_.get(), 0, 0, 10, 10);
    XDestroyWindow(display_.get(), gone);
    setClientList(display_.get(), {window, gone});
    EXPECT_EQ(messageOf([&] { x11ListWindows(display_.get(), 0); }),
              "XGetWindowAttributes failed for window");
    // The one that has gone may be left out, and then isn't asked for.
    EXPECT_EQ(x11ListWindows(display_.get(), static_cast<int>(gone)).size(), 1U);
}

TEST_F(WindowList, SurvivesWindowsThatVanishMeanwhile) {
    std::atomic<bool> done{false};
    std::atomic<int> generations{0};
    std::thread application([&] {
        const XDisplayPtr own = x11OpenDisplayOrThrow();
        while (!done) {
            std::vector<Window> windows;
            for (int i = 0; i < 20; ++i) {
                windows.push_back(createWindow(own.get(), 0, 0, 10, 10));
            }
            setClientList(own.get(), windows);
            for (const Window window : windows) {
                XDestroyWindow(own.get(), window);
                XFlush(own.get());
            }
            ++generations;
        }
    });
    int failures = 0;
    // Until one was met, however seldom that is.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 500 || generations < 10 ||
                        (failures == 0 && std::chrono::steady_clock::now() < end);
         ++round) {
        const std::string message = messageOf([&] { x11ListWindows(display_.get(), 0); });
        failures += message.empty() ? 0 : 1;
        EXPECT_TRUE(message.empty() || message == "XGetWindowAttributes failed for window")
            << message;
    }
    done = true;
    application.join();
    EXPECT_GT(failures, 0);
}

TEST_F(WindowList, DoesntReadAPropertyOfAnotherFormat) {
    const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7};
    for (const int format : {8, 16}) {
        XChangeProperty(display_.get(), DefaultRootWindow(display_.get()),
                        XInternAtom(display_.get(), "_NET_CLIENT_LIST", False), XA_STRING, format,
                        PropModeReplace, bytes, format == 8 ? 7 : 3);
        EXPECT_TRUE(x11ListWindows(display_.get(), 0).empty());
    }
}

TEST_F(WindowList, RectIsTheWindowsGeometry) {
    const Window window = createWindow(display_.get(), 30, 40, 200, 100);
    XSync(display_.get(), False);
    const WindowRectResult rect = x11WindowRect(display_.get(), static_cast<int>(window));
    EXPECT_TRUE(rect.valid);
    EXPECT_EQ(rect.x, 30);
    EXPECT_EQ(rect.y, 40);
    EXPECT_EQ(rect.width, 200);
    EXPECT_EQ(rect.height, 100);
}

TEST_F(WindowList, RectOfNoWindowIsInvalidAndTheProcessLives) {
    for (const int id : {123456789, 0, -1, 2147483647}) {
        const WindowRectResult rect = x11WindowRect(display_.get(), id);
        EXPECT_FALSE(rect.valid);
        EXPECT_EQ(rect.width, 0);
    }
}

TEST_F(WindowList, FindsTheOnlyMonitorOfASimpleServer) {
    const auto monitors = x11ListMonitors(display_.get());
    ASSERT_EQ(monitors.size(), 1U);
    EXPECT_EQ(monitors[0].path, "x11-monitor:0");
    EXPECT_EQ(monitors[0].title, "screen");
    EXPECT_EQ(monitors[0].uniqueId, "x11-monitor:0");
    const ResolutionRecord size = x11MonitorResolution(display_.get(), "x11-monitor:0");
    EXPECT_EQ(size.width, 640);
    EXPECT_EQ(size.height, 480);
    EXPECT_EQ(messageOf([&] { x11MonitorResolution(display_.get(), "x11-monitor:1"); }),
              "monitor output index out of range");
    EXPECT_EQ(messageOf([&] { x11ResolveMonitorCaptureRegion(display_.get(), 1); }),
              "monitor output index out of range");
    EXPECT_EQ(messageOf([&] { x11ResolveMonitorCaptureRegion(display_.get(), -1); }),
              "monitor output index out of range");
    EXPECT_EQ(messageOf([] { X11MonitorFrameSource source("x11-monitor:4294967297"); }),
              "monitor output index out of range");
    EXPECT_EQ(messageOf([] { X11MonitorFrameSource source("x11-monitor:99999999999999999999"); }),
              "monitor output index out of range");
}

class Monitors : public testing::Test {
  protected:
    void SetUp() override {
        if (!rig::DummyXorg::available()) {
            GTEST_SKIP() << "Xorg with the dummy driver and xrandr aren't installed";
        }
        server_ = std::make_unique<rig::DummyXorg>();
        variable_ =
            std::make_unique<rig::ScopedVariable>("DISPLAY", server_->displayName().c_str());
        display_ = x11OpenDisplayOrThrow();
    }

    std::vector<std::string> paths() {
        std::vector<std::string> result;
        for (const MonitorDeviceRecord& monitor : x11ListMonitors(display_.get())) {
            result.push_back(monitor.path);
        }
        return result;
    }

    std::unique_ptr<rig::DummyXorg> server_;
    std::unique_ptr<rig::ScopedVariable> variable_;
    XDisplayPtr display_;
};

TEST_F(Monitors, AreTheConnectedOutputsByTheirPlaceInTheList) {
    EXPECT_EQ(paths(), (std::vector<std::string>{"x11-monitor:0"}));
    server_->showOutput("DUMMY2", "1024x768", 1280, 0);
    EXPECT_EQ(paths(), (std::vector<std::string>{"x11-monitor:0", "x11-monitor:2"}));
    EXPECT_EQ(x11ListMonitors(display_.get())[1].title, "DUMMY2");
    EXPECT_EQ(messageOf([&] { x11ResolveMonitorCaptureRegion(display_.get(), 1); }),
              "monitor output is not connected");
    EXPECT_EQ(messageOf([&] { x11MonitorResolution(display_.get(), "x11-monitor:1"); }),
              "monitor output has no active CRTC");
}

TEST_F(Monitors, HaveTheirOwnRegionsOfTheRoot) {
    server_->showOutput("DUMMY1", "1024x768", 1280, 0);
    const CaptureRegion first = x11ResolveMonitorCaptureRegion(display_.get(), 0);
    EXPECT_EQ(first.x, 0);
    EXPECT_EQ(first.width, 1280);
    EXPECT_EQ(first.height, 720);
    const CaptureRegion second = x11ResolveMonitorCaptureRegion(display_.get(), 1);
    EXPECT_EQ(second.x, 1280);
    EXPECT_EQ(second.y, 0);
    EXPECT_EQ(second.width, 1024);
    EXPECT_EQ(second.height, 768);
    EXPECT_EQ(x11MonitorResolution(display_.get(), "x11-monitor:1").width, 1024);
}

TEST_F(Monitors, AreTheWholeRootWhenThereIsOnlyOne) {
    server_->xrandr({"--fb", "1600x900"});
    const CaptureRegion region = x11ResolveMonitorCaptureRegion(display_.get(), 0);
    EXPECT_EQ(region.x, 0);
    EXPECT_EQ(region.y, 0);
    EXPECT_EQ(region.width, 1600);
    EXPECT_EQ(region.height, 900);
    // The mode stays what it is.
    EXPECT_EQ(x11MonitorResolution(display_.get(), "x11-monitor:0").width, 1280);
}

TEST_F(Monitors, AreListedButNotCapturedWhenTheyAreOff) {
    server_->showOutput("DUMMY1", "1024x768", 1280, 0);
    server_->turnOff("DUMMY1");
    EXPECT_EQ(paths(), (std::vector<std::string>{"x11-monitor:0", "x11-monitor:1"}));
    const std::string expected = "monitor output has no active CRTC";
    EXPECT_EQ(messageOf([&] { x11MonitorResolution(display_.get(), "x11-monitor:1"); }), expected);
    EXPECT_EQ(messageOf([&] { x11ResolveMonitorCaptureRegion(display_.get(), 1); }), expected);
    EXPECT_EQ(messageOf([] { X11MonitorFrameSource source("x11-monitor:1"); }), expected);
}

TEST(MonitorsWithoutXRandr, AreRefused) {
    const rig::PrivateXvfb server(320, 240, {"-extension", "RANDR"});
    const rig::ScopedVariable variable("DISPLAY", server.displayName().c_str());
    const XDisplayPtr display = x11OpenDisplayOrThrow();
    EXPECT_EQ(messageOf([&] { x11ListMonitors(display.get()); }),
              "XRandR extension is not available");
}

TEST(Display, IsRefusedWhereThereIsNone) {
    const rig::ScopedVariable nowhere("DISPLAY", ":65431");
    EXPECT_EQ(messageOf([] { x11OpenDisplayOrThrow(); }), "XOpenDisplay failed");
    const rig::ScopedVariable unset("DISPLAY", nullptr);
    EXPECT_EQ(messageOf([] { x11OpenDisplayOrThrow(); }), "XOpenDisplay failed");
}

}  // namespace
}  // namespace pelora
