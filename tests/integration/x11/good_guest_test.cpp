// What the host, the user and the server must not notice of us.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "rig/child_process.h"
#include "rig/environment.h"
#include "rig/expect_message.h"
#include "rig/private_xvfb.h"
#include "rig/process_facts.h"
#include "rig/recorded_events.h"
#include "rig/temporary_folder.h"
#include "rig/x11_client.h"
#include "rig/x_server.h"
#include "x11/discovery.h"
#include "x11/display.h"
#include "x11/monitor_frame_source.h"
#include "x11/shm_capture.h"
#include "x11/x11_backend.h"

// After GoogleTest, whose names Xlib's macros take.
#include <X11/Xlib-xcb.h>
#include "x11/requests.h"
#include "x11/x11_handles.h"

namespace {

// What happens once before the library sends what is unsent.
std::function<void()> gBeforeFlush;

}  // namespace

// Called in place of XCB's; the names are the linker's.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
int __real_xcb_flush(xcb_connection_t* connection);

int __wrap_xcb_flush(xcb_connection_t* connection) {
    if (const auto before = std::exchange(gBeforeFlush, nullptr)) {
        before();
    }
    return __real_xcb_flush(connection);
}
}
// NOLINTEND(bugprone-reserved-identifier)

namespace pelora {
namespace {

using rig::messageOf;
using rig::waitUntil;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

template <typename Call>
double millisecondsOf(Call&& call) {
    const auto begin = steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli>(steady_clock::now() - begin).count();
}

class GoodGuest : public testing::Test {
  protected:
    std::unique_ptr<X11Backend> makeBackend() {
        SessionEnvironmentInfo info;
        info.kind = SessionKind::X11;
        return std::make_unique<X11Backend>(info, events_);
    }

    // Records until some pictures are there, then stops while another client holds the server.
    void stopDuringAGrabOfTheServer(X11Backend& backend) {
        backend.startRecording(folder_.file("grabbed.mp4"), 30, 640);
        ASSERT_TRUE(waitUntil([&] { return !events_.started().empty(); }));
        waitUntil([] { return false; }, milliseconds(500));
        XGrabServer(client_.display());
        client_.sync();
        // Whoever waits for the server does so by now.
        waitUntil([] { return false; }, milliseconds(200));
        const double stopMs = millisecondsOf([&] { backend.stopRecording(); });
        XUngrabServer(client_.display());
        client_.sync();
        std::cout << "stopped in " << stopMs << " ms\n";
        EXPECT_LT(stopMs, kMostMs);
        EXPECT_EQ(events_.completed().size(), 1U);
        EXPECT_TRUE(events_.failed().empty());
    }

    // Who waits for the server waits for ever, since it is given free only afterwards: the limit is
    // that of a busy machine. What it takes on an idle one, some 60 ms, is printed.
    static constexpr double kMostMs = 5000;
    rig::PrivateXvfb server_{640, 480};
    rig::ScopedVariable variable_{"DISPLAY", server_.displayName().c_str()};
    rig::ScopedVariable wayland_{"WAYLAND_DISPLAY", nullptr};
    rig::X11Client client_{server_.displayName()};
    rig::TemporaryFolder folder_;
    rig::RecordedEvents events_;
};

TEST_F(GoodGuest, StopsAMonitorsRecordingWhileAnotherClientHoldsTheServer) {
    client_.open({.width = 640, .height = 480, .quarters = {{200, 40, 40}}});
    const auto backend = makeBackend();
    backend->setMonitorSource("x11-monitor:0");
    stopDuringAGrabOfTheServer(*backend);
}

TEST_F(GoodGuest, StopsAWindowsRecordingWhileAnotherClientHoldsTheServer) {
    const auto window = client_.open({.quarters = {{200, 40, 40}}});
    const auto backend = makeBackend();
    backend->setWindowSource(static_cast<int>(window));
    stopDuringAGrabOfTheServer(*backend);
}

TEST_F(GoodGuest, ClosesItsConnectionsWhileAnotherClientHoldsTheServer) {
    auto backend = makeBackend();
    backend->showOverlay(10, 10, 50, 50, "", "");
    X11MonitorFrameSource* const source = new X11MonitorFrameSource("x11-monitor:0");
    XGrabServer(client_.display());
    client_.sync();
    EXPECT_LT(millisecondsOf([&] {
                  delete source;
                  backend.reset();
              }),
              kMostMs);
    XUngrabServer(client_.display());
    client_.sync();
    EXPECT_TRUE(waitUntil([&] { return client_.rootChildren().empty(); }));
}

TEST_F(GoodGuest, GivesUpOnlyWhereTheServerIsSilent) {
    const XDisplayPtr display = x11OpenDisplayOrThrow();
    X11Interruption interruption(display.get());
    const auto window = client_.open({.quarters = {{200, 40, 40}}});
    interruption.raise();
    for (int round = 0; round < 50; ++round) {
        EXPECT_TRUE(x11WindowRect(display.get(), static_cast<int>(window)).valid);
    }
    XGrabServer(client_.display());
    client_.sync();
    EXPECT_EQ(messageOf([&] { x11WindowRect(display.get(), static_cast<int>(window)); }),
              kX11NoAnswerMessage);
    XUngrabServer(client_.display());
    client_.sync();
    EXPECT_EQ(messageOf([&] { x11WindowRect(display.get(), static_cast<int>(window)); }),
              kX11NoAnswerMessage);
}

// While XCB sends it reads as well: an answer that comes in just that moment makes no descriptor
// readable any more.
TEST_F(GoodGuest, SeesAnAnswerThatCameWhileItWasSending) {
    const XDisplayPtr display = x11OpenDisplayOrThrow();
    X11Interruption interruption(display.get());
    xcb_connection_t* const connection = XGetXCBConnection(display.get());
    XGrabServer(client_.display());
    client_.sync();
    std::promise<void> answered;
    auto rescued = std::async(std::launch::async, [&, done = answered.get_future()] {
        const bool late = done.wait_for(std::chrono::seconds(10)) == std::future_status::timeout;
        if (late) {
            interruption.raise();
        }
        return late;
    });
    {
        X11Requests requests(display.get());
        const auto asked = xcb_get_input_focus(connection);
        __real_xcb_flush(connection);
        xcb_no_operation(connection);  // is still to be sent when the answer is waited for
        gBeforeFlush = [&] {
            XUngrabServer(client_.display());
            client_.sync();
            pollfd entry{xcb_get_file_descriptor(connection), POLLIN, 0};
            poll(&entry, 1, -1);
        };
        EXPECT_TRUE(requests.answer<xcb_get_input_focus_reply_t>(asked));
    }
    answered.set_value();
    EXPECT_FALSE(rescued.get()) << "waited for ever";
}

TEST_F(GoodGuest, LeavesNoSharedMemoryWhenItIsKilled) {
    int grabbed[2];
    ASSERT_EQ(pipe2(grabbed, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const XDisplayPtr display = x11OpenDisplayOrThrow();
        X11ShmCapture shm(display.get());
        shm.tryGrab(DefaultRootWindow(display.get()), 0, 0, 640, 480);
        close(grabbed[1]);
        for (;;) {
            pause();
        }
    }
    close(grabbed[1]);
    // Before the server holds the segment too, it can't be removed yet.
    char nothing = 0;
    EXPECT_EQ(read(grabbed[0], &nothing, 1), 0);
    close(grabbed[0]);
    EXPECT_EQ(rig::sysvSegmentCount(child), 1U);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(waitUntil([&] { return rig::sysvSegmentCount(child) == 0; }));
}

TEST_F(GoodGuest, ThrowsAwayTheEventsThatEveryClientIsSent) {
    const XDisplayPtr display = x11OpenDisplayOrThrow();
    KeySym symbol = 'a';
    XChangeKeyboardMapping(client_.display(), 200, 1, &symbol, 1);
    client_.sync();
    x11WindowRect(display.get(), 1);
    EXPECT_EQ(xcb_poll_for_event(XGetXCBConnection(display.get())), nullptr);
}

TEST(ServerElsewhere, IsRefusedWithItsWordsWhenItIsReachedByTcp) {
    const rig::XServer server =
        rig::startXServer("Xvfb", {"-screen", "0", "320x240x24", "-listen", "tcp", "-ac"});
    const rig::ScopedVariable variable("DISPLAY", ("127.0.0.1" + server.displayName).c_str());
    X11MonitorFrameSource source("x11-monitor:0");
    EXPECT_EQ(messageOf([&] { source.prepareCapture(320); }),
              "X11 shm capture error 10: BadAccess (attempt to access private resource denied)");
}

TEST(ServerElsewhere, IsRefusedWithItsWordsWhenItHasSharedMemoryOfItsOwn) {
    if (!rig::haveProgram("unshare") || geteuid() != 0) {
        GTEST_SKIP() << "another IPC namespace needs unshare and root";
    }
    const rig::TemporaryFolder folder;
    const std::string program = folder.file("server");
    std::ofstream(program) << "#!/bin/sh\nexec unshare -i Xvfb \"$@\"\n";
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    const rig::XServer server = rig::startXServer(program, {"-screen", "0", "320x240x24"});
    const rig::ScopedVariable variable("DISPLAY", server.displayName.c_str());
    X11MonitorFrameSource source("x11-monitor:0");
    EXPECT_EQ(messageOf([&] { source.prepareCapture(320); }),
              "X11 shm capture error 10: BadAccess (attempt to access private resource denied)");
}

// The middle of a screen that one window of this colour fills.
std::vector<uint8_t> middleOf(X11MonitorFrameSource& source) {
    source.prepareCapture(320);
    std::vector<uint8_t> rgb;
    int width = 0;
    int height = 0;
    int stride = 0;
    EXPECT_TRUE(source.grabRgbFrame(rgb, width, height, stride));
    const size_t middle = static_cast<size_t>(height / 2 * stride + width / 2 * 3);
    return {rgb.at(middle), rgb.at(middle + 1), rgb.at(middle + 2)};
}

TEST(SecondScreen, OfOneServerIsRecordedByItsName) {
    const rig::PrivateXvfb server(320, 240, {"-screen", "1", "320x240x24"});
    const rig::ScopedVariable variable("DISPLAY", (server.displayName() + ".1").c_str());
    rig::X11Client client(server.displayName() + ".1");
    client.open({.width = 320, .height = 240, .quarters = {{200, 40, 40}}});
    X11MonitorFrameSource source("x11-monitor:0");
    EXPECT_EQ(middleOf(source), (std::vector<uint8_t>{200, 40, 40}));
}

TEST(ServerOfDepth30, IsRecordedInWrongColours) {
    const rig::PrivateXvfb server(320, 240, {"-screen", "0", "320x240x30"});
    const rig::ScopedVariable variable("DISPLAY", server.displayName().c_str());
    const XDisplayPtr display = x11OpenDisplayOrThrow();
    ASSERT_EQ(DefaultDepth(display.get(), DefaultScreen(display.get())), 30);
    const std::unique_ptr<Display, int (*)(Display*)> client(XOpenDisplay(nullptr), XCloseDisplay);
    const Window window = XCreateSimpleWindow(client.get(), DefaultRootWindow(client.get()), 0, 0,
                                              320, 240, 0, 0, 0x12345678U & 0x3FFFFFFFU);
    XMapWindow(client.get(), window);
    XSync(client.get(), False);
    X11MonitorFrameSource source("x11-monitor:0");
    // The low 8 bits of each of the three runs of 10.
    const uint32_t pixel = 0x12345678U & 0x3FFFFFFFU;
    EXPECT_EQ(middleOf(source), (std::vector<uint8_t>{static_cast<uint8_t>(pixel >> 20),
                                                      static_cast<uint8_t>(pixel >> 10),
                                                      static_cast<uint8_t>(pixel)}));
}

}  // namespace
}  // namespace pelora
