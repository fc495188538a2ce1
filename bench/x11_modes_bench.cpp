// What the three ways of reading an X11 screen cost, on the server that DISPLAY names (1920x1080):
//   xvfb-run -s "-screen 0 1920x1080x24" x11_modes_bench [SERVER_PID]
// 1. one window of 1280x720 through its redirect, against a direct grab of as much of the root;
// 2. the monitor, the window and an area of 640x360 with the pointer in their pictures, against
//    those without; it moves between all pictures;
// 3. the desktop put together from ten windows of different sizes;
// 4. the listing of a hundred windows.
// CPU is this process's; with the server's pid, the server's is given beside it. The number behind
// a stacked picture is its hash. bench/x11_desktop.sh measures a real desktop:
//   x11_modes_bench desktop
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xcb/composite.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "x11/composite_capture.h"
#include "x11/discovery.h"
#include "x11/display.h"
#include "x11/frame_scaling.h"
#include "x11/image_conversion.h"
#include "x11/monitor_frame_source.h"
#include "x11/shm_capture.h"
#include "x11/stacked_capture.h"
#include "x11/window_frame_source.h"
#include "x11/window_stack.h"

namespace {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
    void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kRounds = 7;
constexpr int kFramesPerRound = 150;
constexpr double kStackedSeconds = 5;

double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// In nanoseconds by the scheduler's own account; 0 without a pid.
double serverCpuSeconds(const std::string& pid) {
    if (pid.empty()) {
        return 0;
    }
    std::ifstream file("/proc/" + pid + "/schedstat");
    double nanoseconds = 0;
    file >> nanoseconds;
    return nanoseconds * 1e-9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Cost {
    double ownMs = 0;
    double serverMs = 0;
};

Cost costPerFrame(const std::string& serverPid, const std::function<void()>& grabFrame) {
    const double own = ownCpuSeconds();
    const double server = serverCpuSeconds(serverPid);
    for (int frame = 0; frame < kFramesPerRound; ++frame) {
        grabFrame();
    }
    return {(ownCpuSeconds() - own) * 1000 / kFramesPerRound,
            (serverCpuSeconds(serverPid) - server) * 1000 / kFramesPerRound};
}

Window openWindow(Display* display, int x, int y, int width, int height, unsigned long pixel) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y,
                                              static_cast<unsigned int>(width),
                                              static_cast<unsigned int>(height), 0, 0, pixel);
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

void compareWindowWithRoot(Display* display, Display* client, const std::string& serverPid) {
    const Window window = openWindow(client, 0, 0, kWindowWidth, kWindowHeight, 0x3060c0);
    std::vector<double> ratios;
    std::vector<double> totalRatios;
    Cost rootCost;
    Cost windowCost;
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> rgb;
    int stride = 0;
    const auto convert = [&](pelora::X11Image* image) {
        pelora::x11ImageToScaledRgb24(display, image, kWindowWidth, kWindowHeight, kWindowWidth,
                                      kWindowHeight, scratch, rgb, stride);
    };
    pelora::X11ShmCapture shm(display);
    for (int round = 0; round < kRounds; ++round) {
        rootCost = costPerFrame(serverPid, [&] {
            convert(shm.grab(DefaultRootWindow(display), 0, 0, kWindowWidth, kWindowHeight));
        });
        // For this half only: a redirected window costs the root's grab nothing.
        pelora::X11CompositeCapture composite(display, window);
        windowCost = costPerFrame(
            serverPid, [&] { convert(composite.grab(0, 0, kWindowWidth, kWindowHeight)); });
        ratios.push_back(windowCost.ownMs / rootCost.ownMs);
        totalRatios.push_back((windowCost.ownMs + windowCost.serverMs) /
                              (rootCost.ownMs + rootCost.serverMs));
    }
    std::printf("root 1280x720: own CPU %.3f ms, server %.3f ms a frame\n", rootCost.ownMs,
                rootCost.serverMs);
    std::printf("window 1280x720: own CPU %.3f ms, server %.3f ms a frame\n", windowCost.ownMs,
                windowCost.serverMs);
    std::printf("ratio of CPU, median of %d rounds: own %.2f", kRounds, median(ratios));
    if (!serverPid.empty()) {
        std::printf(", with the server %.2f", median(totalRatios));
    }
    std::printf("\n");
    XDestroyWindow(client, window);
    XSync(client, False);
}

// Rounds of pictures of both sources in turn.
void comparePointer(const char* what,
                    pelora::IScreenFrameSource& without,
                    pelora::IScreenFrameSource& with,
                    Display* client,
                    const std::string& serverPid) {
    std::vector<uint8_t> rgb;
    int width = 0;
    int height = 0;
    int stride = 0;
    int step = 0;
    const auto costOf = [&](pelora::IScreenFrameSource& source) {
        return costPerFrame(serverPid, [&] {
            XWarpPointer(client, 0, DefaultRootWindow(client), 0, 0, 0, 0, 100 + step % 400,
                         100 + step % 200);
            XFlush(client);
            ++step;
            source.grabRgbFrame(rgb, width, height, stride);
        });
    };
    without.prepareCapture(kScreenWidth);
    with.prepareCapture(kScreenWidth);
    std::vector<double> plainMs;
    std::vector<double> ownRatios;
    std::vector<double> ratios;
    for (int round = 0; round < 3 * kRounds; ++round) {
        const Cost plain = costOf(without);
        const Cost drawn = costOf(with);
        plainMs.push_back(plain.ownMs + plain.serverMs);
        ownRatios.push_back(drawn.ownMs / plain.ownMs);
        ratios.push_back((drawn.ownMs + drawn.serverMs) / (plain.ownMs + plain.serverMs));
    }
    std::printf("%s with the pointer: ratio of CPU, median of %d rounds: own %.3f", what,
                3 * kRounds, median(ownRatios));
    if (!serverPid.empty()) {
        std::printf(", with the server %.3f", median(ratios));
    }
    std::printf("; without %.3f ms a picture\n", median(plainMs));
}

void comparePointers(Display* client, const std::string& serverPid) {
    using pelora::PictureOptions;
    const Window window = openWindow(client, 0, 0, kWindowWidth, kWindowHeight, 0x3060c0);
    const auto compare = [&](const char* what, const auto& make) {
        const auto without = make(false);
        const auto with = make(true);
        comparePointer(what, *without, *with, client, serverPid);
    };
    const std::string monitor = "x11-monitor:0";
    const auto ofMonitor = [&](bool pointer, std::optional<pelora::CaptureArea> area) {
        return std::make_unique<pelora::X11MonitorFrameSource>(monitor,
                                                               PictureOptions{pointer, area});
    };
    compare("monitor 1920x1080", [&](bool pointer) { return ofMonitor(pointer, std::nullopt); });
    compare("area 640x360", [&](bool pointer) {
        return ofMonitor(pointer, pelora::CaptureArea{50, 50, 640, 360});
    });
    compare("window 1280x720", [&](bool pointer) {
        return std::make_unique<pelora::X11WindowFrameSource>(
            pelora::x11OpenDisplayOrThrow(), static_cast<int>(window), PictureOptions{pointer, {}});
    });
    XDestroyWindow(client, window);
    XSync(client, False);
}

void measureStacked(Display* display, const char* what) {
    pelora::X11ShmCapture shm(display);
    pelora::X11StackedGrabber grabber(display, DefaultRootWindow(display), shm);
    const pelora::CaptureRegion screen{0, 0, kScreenWidth, kScreenHeight};
    std::vector<uint8_t> rgb;
    int stride = 0;
    int frames = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    for (; elapsed < kStackedSeconds; ++frames) {
        grabber.grab(screen, rgb, stride);
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    uint64_t hash = 1469598103934665603U;
    for (const uint8_t byte : rgb) {
        hash = (hash ^ byte) * 1099511628211U;
    }
    std::printf(
        "stacked, %zu candidates on 1920x1080, %s: %.1f frames a second (%.2f ms), %016llx\n",
        pelora::x11DiscoverStackedWindows(display, DefaultRootWindow(display)).size(), what,
        frames / elapsed, elapsed * 1000 / frames, static_cast<unsigned long long>(hash));
}

void measureListing(Display* display) {
    constexpr int kRepeats = 200;
    std::vector<double> milliseconds;
    size_t count = 0;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        const auto start = Clock::now();
        count = pelora::x11ListWindows(display, 0).size();
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("listing %zu windows: %.2f ms (median of %d)\n", count, median(milliseconds),
                kRepeats);
}

void openHundredListed(Display* display) {
    std::vector<Window> windows;
    for (int index = 0; index < 100; ++index) {
        windows.push_back(openWindow(display, 10 * index, 5 * index, 80, 60, 0x3060c0UL));
        XStoreName(display, windows.back(), "a window of the hundred");
    }
    XChangeProperty(display, DefaultRootWindow(display),
                    XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(windows.data()),
                    static_cast<int>(windows.size()));
    XSync(display, False);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string argument = argc > 1 ? argv[1] : "";
    try {
        const pelora::XDisplayPtr capturer = pelora::x11OpenDisplayOrThrow();
        if (argument == "desktop") {
            measureStacked(capturer.get(), "the desktop as it is");
            measureListing(capturer.get());
            return 0;
        }
        const DisplayPtr client(XOpenDisplay(nullptr));
        Display* display = client.get();
        compareWindowWithRoot(capturer.get(), display, argument);
        comparePointers(display, argument);
        for (int index = 0; index < 10; ++index) {
            openWindow(display, 90 * index, 50 * index, 1000 - 40 * index, 700 - 30 * index,
                       0x3060c0UL + static_cast<unsigned long>(index));
        }
        measureStacked(capturer.get(), "ten windows without a compositor");
        xcb_composite_redirect_subwindows(XGetXCBConnection(display),
                                          static_cast<xcb_window_t>(DefaultRootWindow(display)),
                                          XCB_COMPOSITE_REDIRECT_MANUAL);
        XSync(display, False);
        measureStacked(capturer.get(), "ten windows under a compositor");
        openHundredListed(display);
        measureListing(capturer.get());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "x11_modes_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
