// A GTK host with error traps of its own, beside a recording: its handlers stay its own, and hear
// of all that is theirs.
//
// HOST_SECONDS says for how long; the build makes a short binary and a slow one.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "rig/child_process.h"
#include "rig/environment.h"
#include "rig/private_xvfb.h"
#include "rig/recorded_events.h"
#include "rig/temporary_folder.h"
#include "rig/x11_client.h"
#include "x11/display.h"
#include "x11/x11_backend.h"

// After GoogleTest, whose names Xlib's macros take.
#include "x11/x11_handles.h"

// What GTK and its libraries never give back isn't ours; it is found by chance, as the sanitizer
// looks for pointers in whatever lies on the stacks.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libdbus-1.so\nleak:libfontconfig.so\nleak:libgtk-3.so\n";
}

namespace pelora {
namespace {

using std::chrono::steady_clock;

constexpr Window kNoSuchWindow = 123456789;

// GTK's own part of it, as far as it goes here.
struct Gtk {
    template <typename Function>
    bool load(const char* name, Function& function) {
        function = reinterpret_cast<Function>(dlsym(library, name));
        return function != nullptr;
    }
    bool load() {
        library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
        return library != nullptr && load("gtk_init_check", initCheck) &&
               load("gdk_set_allowed_backends", setAllowedBackends) &&
               load("gdk_display_get_default", defaultDisplay) &&
               load("gdk_x11_display_get_xdisplay", xDisplay) &&
               load("gdk_x11_display_error_trap_push", pushTrap) &&
               load("gdk_x11_display_error_trap_pop", popTrap);
    }

    void* library = nullptr;
    int (*initCheck)(int*, char***) = nullptr;
    void (*setAllowedBackends)(const char*) = nullptr;
    void* (*defaultDisplay)() = nullptr;
    Display* (*xDisplay)(void*) = nullptr;
    void (*pushTrap)(void*) = nullptr;
    int (*popTrap)(void*) = nullptr;
};

XErrorHandler errorHandler() {
    const XErrorHandler handler = XSetErrorHandler(nullptr);
    XSetErrorHandler(handler);
    return handler;
}

XIOErrorHandler ioErrorHandler() {
    const XIOErrorHandler handler = XSetIOErrorHandler(nullptr);
    XSetIOErrorHandler(handler);
    return handler;
}

std::atomic<int> gErrors{0};

class GtkHost : public testing::Test {
  protected:
    void SetUp() override {
        if (!gtk_.load()) {
            GTEST_SKIP() << "GTK 3 is not installed";
        }
        x11EnsureThreadingInitialized();
        gtk_.setAllowedBackends("x11");
        ASSERT_NE(gtk_.initCheck(nullptr, nullptr), 0);
        gdk_ = gtk_.defaultDisplay();
        display_ = gtk_.xDisplay(gdk_);
    }

    rig::PrivateXvfb server_{640, 480};
    rig::ScopedVariable variable_{"DISPLAY", server_.displayName().c_str()};
    rig::ScopedVariable wayland_{"WAYLAND_DISPLAY", nullptr};
    // No accessibility bus: the test is about X11, and the bus is the machine's.
    rig::ScopedVariable accessibility_{"NO_AT_BRIDGE", "1"};
    Gtk gtk_;
    void* gdk_ = nullptr;
    Display* display_ = nullptr;
};

// One test: GTK can be started once in a process.
TEST_F(GtkHost, KeepsItsHandlersAndHearsOfAllItsErrorsBesideARecording) {
    const XErrorHandler gtkHandler = errorHandler();
    const XIOErrorHandler gtkIoHandler = ioErrorHandler();
    // A host's own handler, above GTK's.
    const XErrorHandler own = [](Display*, XErrorEvent*) { return ++gErrors; };
    XSetErrorHandler(own);

    rig::X11Client client(server_.displayName());
    const auto window = client.open({.quarters = {{200, 40, 40}}});
    const rig::TemporaryFolder folder;
    rig::RecordedEvents events;
    SessionEnvironmentInfo info;
    info.kind = SessionKind::X11;
    X11Backend backend(info, events);
    backend.setWindowSource(static_cast<int>(window));
    backend.startRecording(folder.file("host.mp4"), 60, 640);

    int traps = 0;
    int missedByTraps = 0;
    int raised = 0;
    std::chrono::duration<double, std::milli> longest{};
    const auto end = steady_clock::now() + std::chrono::seconds(HOST_SECONDS);
    while (steady_clock::now() < end) {
        gtk_.pushTrap(gdk_);
        XMapWindow(display_, kNoSuchWindow);
        missedByTraps += gtk_.popTrap(gdk_) == BadWindow ? 0 : 1;
        ++traps;
        const auto before = steady_clock::now();
        XMapWindow(display_, kNoSuchWindow);
        XSync(display_, False);
        longest = std::max<std::chrono::duration<double, std::milli>>(longest,
                                                                      steady_clock::now() - before);
        ++raised;
        // The module's own calls, and an error of its own.
        backend.getWindowRect(static_cast<int>(kNoSuchWindow));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(events.failed().empty());
    backend.stopRecording();
    EXPECT_EQ(events.completed().size(), 1U);

    EXPECT_GT(traps, HOST_SECONDS * 20);
    EXPECT_EQ(missedByTraps, 0);
    EXPECT_EQ(gErrors, raised);
    EXPECT_LT(longest.count(), 2000);
    EXPECT_EQ(errorHandler(), own);
    EXPECT_EQ(ioErrorHandler(), gtkIoHandler);
    XSetErrorHandler(gtkHandler);
}

}  // namespace
}  // namespace pelora
