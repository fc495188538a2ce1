// What the three ways of reading an X11 screen cost, on the server that DISPLAY names (1920x1080):
//   xvfb-run -s "-screen 0 1920x1080x24" x11_modes_bench [SERVER_PID]
// 1. one window of 1280x720 through its redirect, against a direct grab of as much of the root;
// 2. the desktop put together from ten windows of different sizes, and where that time goes.
// CPU is this process's; with the server's pid, the server's is given beside it.
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "x11/composite_capture.h"
#include "x11/display.h"
#include "x11/frame_scaling.h"
#include "x11/image_conversion.h"
#include "x11/shm_capture.h"
#include "x11/stacked_capture.h"
#include "x11/window_stack.h"

namespace {

using Clock = std::chrono::steady_clock;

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

void compareWindowWithRoot(Display* display, const std::string& serverPid) {
    const Window window = openWindow(display, 0, 0, kWindowWidth, kWindowHeight, 0x3060c0);
    std::vector<double> ratios;
    std::vector<double> totalRatios;
    Cost rootCost;
    Cost windowCost;
    std::vector<uint8_t> rgb;
    int stride = 0;
    const auto convert = [&](pelora::X11Image* image) {
        pelora::x11ImageToScaledRgb24(display, image, kWindowWidth, kWindowHeight, kWindowWidth,
                                      kWindowHeight, rgb, stride);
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
    XDestroyWindow(display, window);
    XSync(display, False);
}

// The parts of a stacked frame, each timed by itself with the same windows; milliseconds a frame.
void printParts(Display* display, const std::vector<Window>& windows, bool redirected) {
    using Milliseconds = std::chrono::duration<double, std::milli>;
    constexpr int kRepeats = 20;
    Milliseconds discovery{};
    Milliseconds naming{};
    Milliseconds grabbing{};
    Milliseconds converting{};
    pelora::X11ShmCapture shm(display);
    std::vector<uint8_t> rgb;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        auto begin = Clock::now();
        const auto lap = [&begin](Milliseconds& part) {
            const auto now = Clock::now();
            part += now - begin;
            begin = now;
        };
        pelora::x11DiscoverStackedWindows(display, DefaultRootWindow(display));
        lap(discovery);
        for (const Window window : windows) {
            XWindowAttributes attributes{};
            XGetWindowAttributes(display, window, &attributes);
            if (!redirected) {
                XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
                XSync(display, False);
            }
            {
                const pelora::NamedWindowPixmap pixmap(display, window);
                lap(naming);
                pelora::X11Image* image =
                    shm.grab(pixmap.get(), 0, 0, attributes.width, attributes.height);
                lap(grabbing);
                int stride = 0;
                pelora::x11ConvertXImageToRgb24(display, image, attributes.width, attributes.height,
                                                rgb, stride);
                lap(converting);
            }
            if (!redirected) {
                XCompositeUnredirectWindow(display, window, CompositeRedirectAutomatic);
                XSync(display, False);
            }
            lap(naming);
        }
    }
    std::printf(
        "  finding the windows %.2f ms, redirects and pixmaps %.2f ms, segments and grabs %.2f ms, "
        "conversion %.2f ms; the rest is painting\n",
        discovery.count() / kRepeats, naming.count() / kRepeats, grabbing.count() / kRepeats,
        converting.count() / kRepeats);
}

void measureStacked(Display* display, const std::vector<Window>& windows, bool redirected) {
    pelora::X11ShmCapture shm(display);
    std::vector<uint8_t> rgb;
    int stride = 0;
    int frames = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    for (; elapsed < kStackedSeconds; ++frames) {
        pelora::x11GrabMonitorByStackingWindows(display, DefaultRootWindow(display), shm, 0, 0,
                                                kScreenWidth, kScreenHeight, rgb, stride);
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::printf("stacked, ten windows on 1920x1080, %s: %.1f frames a second (%.2f ms)\n",
                redirected ? "under a compositor" : "without a compositor", frames / elapsed,
                elapsed * 1000 / frames);
    printParts(display, windows, redirected);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string serverPid = argc > 1 ? argv[1] : "";
    try {
        const pelora::XDisplayPtr owner = pelora::x11OpenDisplayOrThrow();
        Display* display = owner.get();
        compareWindowWithRoot(display, serverPid);
        std::vector<Window> windows;
        for (int index = 0; index < 10; ++index) {
            windows.push_back(openWindow(display, 90 * index, 50 * index, 1000 - 40 * index,
                                         700 - 30 * index,
                                         0x3060c0UL + static_cast<unsigned long>(index)));
        }
        measureStacked(display, windows, false);
        XCompositeRedirectSubwindows(display, DefaultRootWindow(display), CompositeRedirectManual);
        XSync(display, False);
        measureStacked(display, windows, true);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "x11_modes_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
