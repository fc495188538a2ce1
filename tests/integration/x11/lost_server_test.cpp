// A server that dies: the process lives, everybody hears of it, the file is good.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "recording/screen_recorder.h"
#include "rig/environment.h"
#include "rig/expect_message.h"
#include "rig/media_file.h"
#include "rig/private_xvfb.h"
#include "rig/process_facts.h"
#include "rig/temporary_folder.h"
#include "rig/test_card.h"
#include "x11/discovery.h"
#include "x11/display.h"
#include "x11/image_conversion.h"
#include "x11/monitor_frame_source.h"
#include "x11/shm_capture.h"
#include "x11/stacked_capture.h"
#include "x11/window_frame_source.h"
#include "x11/x11_handles.h"

// After GoogleTest, whose names Xlib's macros take.
#include <X11/Xlib-xcb.h>

namespace pelora {
namespace {

using rig::messageOf;

class LostServer : public testing::Test {
  protected:
    rig::PrivateXvfb server_{320, 240};
    rig::ScopedVariable variable_{"DISPLAY", server_.displayName().c_str()};
};

TEST_F(LostServer, FailsTheCallThatMeetsItAndEveryLaterOne) {
    const XDisplayPtr display = x11OpenDisplayOrThrow();
    X11ShmCapture shm(display.get());
    const X11Id root = DefaultRootWindow(display.get());
    ASSERT_NE(shm.tryGrab(root, 0, 0, 64, 64), nullptr);
    EXPECT_FALSE(x11IsDisplayLost(display.get()));
    server_.kill();
    X11Display* const lost = display.get();
    EXPECT_EQ(messageOf([&] { shm.tryGrab(root, 0, 0, 64, 64); }), kX11ConnectionLostMessage);
    EXPECT_TRUE(x11IsDisplayLost(lost));
    // Far more often than what fits into Xlib's buffer of requests.
    for (int round = 0; round < 5000; ++round) {
        ASSERT_EQ(messageOf([&] { x11WindowRect(lost, 1234); }), kX11ConnectionLostMessage);
    }
    EXPECT_EQ(messageOf([&] { shm.grab(root, 0, 0, 64, 64); }), kX11ConnectionLostMessage);
    EXPECT_EQ(messageOf([&] { shm.tryGrab(root, 0, 0, 32, 32); }), kX11ConnectionLostMessage);
    EXPECT_EQ(messageOf([&] { x11ListMonitors(lost); }), kX11ConnectionLostMessage);
    EXPECT_EQ(messageOf([&] { x11ListWindows(lost, 0); }), kX11ConnectionLostMessage);
    EXPECT_EQ(messageOf([&] { x11MonitorResolution(lost, "x11-monitor:0"); }),
              kX11ConnectionLostMessage);
    EXPECT_EQ(messageOf([&] { x11ResolveMonitorCaptureRegion(lost, 0); }),
              kX11ConnectionLostMessage);
    EXPECT_EQ(messageOf([&] { x11TryGetImage(lost, root, 0, 0, 8, 8); }),
              kX11ConnectionLostMessage);
    EXPECT_EQ(messageOf([&] { X11ShmCapture another(lost); }), kX11ConnectionLostMessage);
}

TEST_F(LostServer, IsNotThereToBeOpened) {
    // Not the number of the server that was killed: another test's server may have it by now.
    const rig::ScopedVariable nobodys("DISPLAY", ":64999");
    EXPECT_EQ(messageOf([] { x11OpenDisplayOrThrow(); }), "XOpenDisplay failed");
    EXPECT_EQ(messageOf([] { X11MonitorFrameSource source("x11-monitor:0"); }),
              "XOpenDisplay failed");
}

TEST_F(LostServer, LeavesNothingBehindWhenItsDisplayIsClosed) {
    const size_t descriptors = rig::descriptorCount(getpid());
    {
        const XDisplayPtr display = x11OpenDisplayOrThrow();
        X11ShmCapture shm(display.get());
        ASSERT_NE(shm.tryGrab(DefaultRootWindow(display.get()), 0, 0, 64, 64), nullptr);
        EXPECT_EQ(rig::sysvSegmentCount(getpid()), 1U);
        server_.kill();
        EXPECT_EQ(messageOf([&] { x11WindowRect(display.get(), 1); }), kX11ConnectionLostMessage);
    }
    EXPECT_TRUE(rig::waitUntil([] { return rig::sysvSegmentCount(getpid()) == 0; }));
#ifndef MEDIARECORDER_SANITIZED  // a sanitizer opens descriptors of its own meanwhile
    EXPECT_EQ(rig::descriptorCount(getpid()), descriptors);
#else
    EXPECT_LE(rig::descriptorCount(getpid()), descriptors + 2);
#endif
}

TEST_F(LostServer, ClosesADisplayWhoseLossNobodyHasNoticed) {
    XDisplayPtr display = x11OpenDisplayOrThrow();
    server_.kill();
    display.reset();
}

TEST_F(LostServer, LetsGoOfADisplayWhoseExtensionsFirstCallMetIt) {
    XDisplayPtr display = x11OpenDisplayOrThrow();
    server_.kill();
    EXPECT_EQ(messageOf([&] { x11ListMonitors(display.get()); }), kX11ConnectionLostMessage);
    display.reset();
}

TEST_F(LostServer, IsNoLongerRememberedForANewDisplay) {
    for (int round = 0; round < 3; ++round) {
        rig::PrivateXvfb server(320, 240);
        const rig::ScopedVariable variable("DISPLAY", server.displayName().c_str());
        const XDisplayPtr display = x11OpenDisplayOrThrow();
        EXPECT_FALSE(x11IsDisplayLost(display.get()));
        EXPECT_EQ(x11ListMonitors(display.get()).size(), 1U);
        server.kill();
        EXPECT_EQ(messageOf([&] { x11ListMonitors(display.get()); }), kX11ConnectionLostMessage);
    }
}

TEST_F(LostServer, DoesntBlockTheOtherThreadsOfItsConnection) {
    const XDisplayPtr display = x11OpenDisplayOrThrow();
    std::atomic<int> rounds{0};
    const auto useUntilLost = [&] {
        const std::string message = messageOf([&] {
            for (;;) {
                x11WindowRect(display.get(), 1);
                ++rounds;
            }
        });
        EXPECT_EQ(message, kX11ConnectionLostMessage);
    };
    auto first = std::async(std::launch::async, useUntilLost);
    auto second = std::async(std::launch::async, useUntilLost);
    auto third = std::async(std::launch::async, useUntilLost);
    EXPECT_TRUE(rig::waitUntil([&] { return rounds > 500; }));
    server_.kill();
    for (auto* thread : {&first, &second, &third}) {
        EXPECT_EQ(thread->wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
}

std::atomic<int> gHostErrors{0};
std::atomic<int> gHostExits{0};

TEST_F(LostServer, IsTheHostsOwnMatterOnTheHostsDisplay) {
    x11EnsureThreadingInitialized();
    const XIOErrorHandler before = XSetIOErrorHandler([](Display*) { return ++gHostErrors; });
    Display* const host = XOpenDisplay(nullptr);
    ASSERT_NE(host, nullptr);
    XSetIOErrorExitHandler(
        host, [](Display*, void*) { ++gHostExits; }, nullptr);
    const XDisplayPtr display = x11OpenDisplayOrThrow();
    server_.kill();
    EXPECT_EQ(messageOf([&] { x11WindowRect(display.get(), 1); }), kX11ConnectionLostMessage);
    EXPECT_EQ(gHostErrors, 0);
    XSync(host, False);
    EXPECT_EQ(gHostErrors, 1);
    EXPECT_EQ(gHostExits, 1);
    XCloseDisplay(host);
    XSetIOErrorHandler(before);
}

TEST_F(LostServer, IsSurvivedWhenTheHostTookTheHandlerAfterUs) {
    const XDisplayPtr display = x11OpenDisplayOrThrow();
    gHostErrors = 0;
    const XIOErrorHandler before = XSetIOErrorHandler([](Display*) { return ++gHostErrors; });
    server_.kill();
    EXPECT_EQ(messageOf([&] { x11WindowRect(display.get(), 1); }), kX11ConnectionLostMessage);
    EXPECT_EQ(gHostErrors, 0);
    XSetIOErrorHandler(before);
}

// As a host's handler that calls the one before it, in a process that takes the loss calmly.
XIOErrorHandler gChainedHandler = nullptr;
std::atomic<int> gChainedCalls{0};

TEST_F(LostServer, LetsAHandlerThatChainsToItsPredecessorComeToItsEnd) {
    x11EnsureThreadingInitialized();
    const XIOErrorHandler before = XSetIOErrorHandler([](Display*) { return 0; });
    Display* const host = XOpenDisplay(nullptr);
    ASSERT_NE(host, nullptr);
    XSetIOErrorExitHandler(
        host, [](Display*, void*) {}, nullptr);
    {
        const XDisplayPtr display = x11OpenDisplayOrThrow();
        gChainedHandler = XSetIOErrorHandler([](Display* lost) {
            ++gChainedCalls;
            return gChainedHandler(lost);
        });
        x11WindowRect(display.get(), 1);
        server_.kill();
        EXPECT_EQ(messageOf([&] { x11WindowRect(display.get(), 1); }), kX11ConnectionLostMessage);
    }
    EXPECT_EQ(gChainedCalls, 0);
    XSync(host, False);
    EXPECT_EQ(gChainedCalls, 1);
    XCloseDisplay(host);
    XSetIOErrorHandler(before);
}

// A window of our own connection, which outlives its server.
int openWindow(X11Display* display,
               int16_t x = 0,
               int16_t y = 0,
               uint16_t width = 320,
               uint16_t height = 240) {
    xcb_connection_t* const server = XGetXCBConnection(display);
    const xcb_window_t window = xcb_generate_id(server);
    const uint32_t colour = 0x40C0FF;
    xcb_create_window(server, XCB_COPY_FROM_PARENT, window,
                      static_cast<xcb_window_t>(DefaultRootWindow(display)), x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                      &colour);
    xcb_map_window(server, window);
    xcb_flush(server);
    return static_cast<int>(window);
}

// Otherwise the user would be told when the pause ends.
TEST_F(LostServer, IsMissedInAPauseToo) {
    for (const bool ofWindow : {false, true}) {
        SCOPED_TRACE(ofWindow);
        rig::PrivateXvfb server(320, 240);
        const rig::ScopedVariable variable("DISPLAY", server.displayName().c_str());
        const XDisplayPtr display = x11OpenDisplayOrThrow();
        const int window = openWindow(display.get());
        ASSERT_TRUE(x11WindowRect(display.get(), window).valid);
        const rig::TemporaryFolder folder;
        std::mutex mutex;
        std::string failure;
        std::atomic<bool> started{false};
        ScreenRecorder recorder;
        if (ofWindow) {
            recorder.setFrameSource(std::make_unique<X11WindowFrameSource>(
                x11OpenSameDisplayOrThrow(display.get()), window));
        } else {
            recorder.setFrameSource(std::make_unique<X11MonitorFrameSource>("x11-monitor:0"));
        }
        recorder.setStartedHandler([&](int64_t) { started = true; });
        recorder.setFailedHandler([&](const std::string& message) {
            const std::lock_guard<std::mutex> lock(mutex);
            failure = message;
        });
        recorder.start(folder.file("paused.mp4"), 30, 320);
        ASSERT_TRUE(rig::waitUntil([&] { return started.load() || !recorder.isRecording(); }));
        ASSERT_TRUE(recorder.isRecording());
        recorder.pause();
        const auto paused = std::chrono::steady_clock::now();
        rig::waitUntil([&] {
            return std::chrono::steady_clock::now() - paused > std::chrono::milliseconds(200);
        });
        server.kill();
        EXPECT_TRUE(rig::waitUntil([&] { return !recorder.isRecording(); }));
        if (recorder.isRecording()) {
            recorder.stop();
        }
        recorder.joinFinishedThread();
        const std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(failure, kX11ConnectionLostMessage);
    }
}

// Wherever between the first of many requests and the last of their answers that happens.
TEST_F(LostServer, EndsAStackedPictureInTheMiddle) {
    for (int round = 0; round < 5; ++round) {
        rig::PrivateXvfb server(320, 240);
        const rig::ScopedVariable variable("DISPLAY", server.displayName().c_str());
        const XDisplayPtr display = x11OpenDisplayOrThrow();
        for (int i = 0; i < 40; ++i) {
            openWindow(display.get(), static_cast<int16_t>(i % 8 * 40),
                       static_cast<int16_t>(i / 8 * 48), 40, 48);
        }
        X11ShmCapture shm(display.get());
        X11StackedGrabber grabber(display.get(), DefaultRootWindow(display.get()), shm);
        std::atomic<int> pictures{0};
        auto killed = std::async(std::launch::async, [&] {
            rig::waitUntil([&] { return pictures > 3 + round; });
            server.kill();
        });
        std::vector<uint8_t> rgb;
        int stride = 0;
        EXPECT_EQ(messageOf([&] {
                      for (;;) {
                          grabber.grab({0, 0, 320, 240}, rgb, stride);
                          ++pictures;
                      }
                  }),
                  kX11ConnectionLostMessage);
        killed.wait();
    }
}

TEST_F(LostServer, EndsARecordingWithAClearMessageAndAPlayableFile) {
    if (!rig::haveMediaTools()) {
        GTEST_SKIP() << "ffmpeg and ffprobe aren't installed";
    }
    {
        const XDisplayPtr display = x11OpenDisplayOrThrow();
        rig::paintTestCard(display.get(), {0, 0, 320, 240});
    }
    const rig::TemporaryFolder folder;
    const std::string path = folder.file("lost.mp4");
    std::mutex mutex;
    std::string failure;
    std::string completed;
    ScreenRecorder recorder;
    recorder.setFrameSource(std::make_unique<X11MonitorFrameSource>("x11-monitor:0"));
    recorder.setFailedHandler([&](const std::string& message) {
        const std::lock_guard<std::mutex> lock(mutex);
        failure = message;
    });
    recorder.setCompleteHandler([&](const std::string& file) {
        const std::lock_guard<std::mutex> lock(mutex);
        completed = file;
    });
    std::atomic<bool> started{false};
    recorder.setStartedHandler([&](int64_t) { started = true; });
    recorder.start(path, 30, 320);
    ASSERT_TRUE(rig::waitUntil([&] { return started.load(); }));
    const auto begin = std::chrono::steady_clock::now();
    rig::waitUntil(
        [&] { return std::chrono::steady_clock::now() - begin > std::chrono::milliseconds(700); });
    ASSERT_TRUE(recorder.isRecording());
    server_.kill();
    ASSERT_TRUE(rig::waitUntil([&] { return !recorder.isRecording(); }));
    recorder.joinFinishedThread();
    EXPECT_EQ(failure, kX11ConnectionLostMessage);
    EXPECT_EQ(completed, "");
    const std::vector<uint8_t> frames = rig::decodeRgb24(path);
    ASSERT_GE(frames.size(), size_t{320 * 240 * 3});
    EXPECT_EQ(rig::cardDifference({frames.data(), 320, 240, 320 * 3}, 5), "");
}

}  // namespace
}  // namespace pelora
