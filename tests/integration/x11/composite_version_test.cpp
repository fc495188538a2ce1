// Servers whose Composite extension is missing or too old. A current server is never too old: the
// question for its version is another one here, to which the server gives an answer of the same
// shape, with the wanted numbers in the version's place.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "rig/environment.h"
#include "rig/expect_message.h"
#include "rig/private_xvfb.h"
#include "rig/x11_client.h"
#include "x11/composite_capture.h"
#include "x11/display.h"
#include "x11/window_frame_source.h"

// After GoogleTest, whose names Xlib's macros take.
#include <xcb/composite.h>
#include "x11/x11_handles.h"

namespace {

struct VersionAnswer {
    bool given = true;
    uint32_t major = 0;
    uint32_t minor = 4;
};
VersionAnswer gVersion;

}  // namespace

// Called in place of the library's; the name is the linker's.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" xcb_composite_query_version_cookie_t __wrap_xcb_composite_query_version(
    xcb_connection_t* server, uint32_t, uint32_t) {
    if (gVersion.major == 1) {
        // The number of the atom PRIMARY is 1; nothing follows it.
        EXPECT_EQ(gVersion.minor, 0U);
        return {xcb_intern_atom(server, 1, 7, "PRIMARY").sequence};
    }
    // "No child" is 0, and is followed by the position. From nowhere there is only an error.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(server)).data->root;
    return {xcb_translate_coordinates(server, gVersion.given ? root : 0, root,
                                      static_cast<int16_t>(gVersion.minor), 0)
                .sequence};
}

namespace pelora {
namespace {

using rig::Color;

constexpr Color kRed{200, 40, 40};
constexpr Color kGreen{40, 200, 40};

class CompositeVersion : public testing::Test {
  protected:
    void startServer(const std::vector<std::string>& arguments = {}) {
        server_ = std::make_unique<rig::PrivateXvfb>(400, 300, arguments);
        variable_ =
            std::make_unique<rig::ScopedVariable>("DISPLAY", server_->displayName().c_str());
        client_ = std::make_unique<rig::X11Client>(server_->displayName());
        display_ = x11OpenDisplayOrThrow();
        window_ = client_->open({.y = 20, .width = 200, .height = 150, .quarters = {kRed}});
    }
    void TearDown() override { gVersion = VersionAnswer(); }

    // What a capture of the window logs while it is made; whether it came out active.
    std::string logOfCapture(bool& active) {
        const rig::ScopedVariable debug("PELORA_LINUX_DEBUG", "1");
        testing::internal::CaptureStderr();
        active = X11CompositeCapture(display_.get(), window_).isActive();
        return testing::internal::GetCapturedStderr();
    }

    // The colour at the window's middle in a recording's frame.
    Color recorded() {
        X11WindowFrameSource source(display_.get(), static_cast<int>(window_));
        source.prepareCapture(200);
        std::vector<uint8_t> rgb;
        int width = 0;
        int height = 0;
        int stride = 0;
        EXPECT_TRUE(source.grabRgbFrame(rgb, width, height, stride));
        const size_t middle = static_cast<size_t>(stride) * 75 + 300;
        return {rgb.at(middle), rgb.at(middle + 1), rgb.at(middle + 2)};
    }

    Color recordedUnderACover() {
        client_->open({.y = 20, .width = 200, .height = 150, .quarters = {kGreen}});
        return recorded();
    }

    std::unique_ptr<rig::PrivateXvfb> server_;
    std::unique_ptr<rig::ScopedVariable> variable_;
    rig::ScopedVariable debug_{"PELORA_LINUX_DEBUG", nullptr};
    std::unique_ptr<rig::X11Client> client_;
    XDisplayPtr display_;
    unsigned long window_ = 0;
};

TEST_F(CompositeVersion, BelowTwoTenthsLeavesTheCaptureInactive) {
    startServer();
    for (const unsigned minor : {0U, 1U}) {
        gVersion = {.given = true, .major = 0, .minor = minor};
        bool active = true;
        EXPECT_EQ(logOfCapture(active),
                  "[pelora-linux] X11CompositeCapture: XComposite version too old (need >= 0.2, "
                  "got 0." +
                      std::to_string(minor) + ")\n");
        EXPECT_FALSE(active);
    }
}

TEST_F(CompositeVersion, BelowTwoTenthsRecordsOnlyWhatIsSeenOfTheWindow) {
    startServer();
    gVersion = {.given = true, .major = 0, .minor = 1};
    EXPECT_EQ(recorded(), kRed);
    EXPECT_FALSE(recordedUnderACover() == kRed);
}

TEST_F(CompositeVersion, FromTwoTenthsOnRecordsTheWindowItself) {
    startServer();
    for (const auto& [major, minor] : {std::pair(0U, 2U), std::pair(0U, 4U), std::pair(1U, 0U)}) {
        gVersion = {.given = true, .major = major, .minor = minor};
        bool active = false;
        std::string log = logOfCapture(active);
        EXPECT_TRUE(active);
        EXPECT_NE(log.find("[pelora-linux] X11CompositeCapture: active for window " +
                           std::to_string(window_) + " (XComposite " + std::to_string(major) + "." +
                           std::to_string(minor) + ")\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(recordedUnderACover(), kRed);
    }
}

TEST_F(CompositeVersion, ThatIsRefusedLeavesTheCaptureInactive) {
    startServer();
    gVersion.given = false;
    bool active = true;
    EXPECT_EQ(logOfCapture(active),
              "[pelora-linux] X11CompositeCapture: XCompositeQueryVersion failed\n");
    EXPECT_FALSE(active);
}

TEST_F(CompositeVersion, IsNotAskedForWithoutTheExtension) {
    startServer({"-extension", "Composite"});
    bool active = true;
    EXPECT_EQ(logOfCapture(active),
              "[pelora-linux] X11CompositeCapture: XComposite extension unavailable\n");
    EXPECT_FALSE(active);
    EXPECT_EQ(recorded(), kRed);
    EXPECT_FALSE(recordedUnderACover() == kRed);
}

}  // namespace
}  // namespace pelora
