// Servers whose Composite extension is missing or too old. A current server is never too old: what
// XCompositeQueryVersion() answers is this file's, everything else is real.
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
#include "x11/x11_handles.h"

// After GoogleTest, whose names its macros take.
#include <X11/extensions/Xcomposite.h>

namespace {

struct VersionAnswer {
    Status status = 1;
    int major = 0;
    int minor = 4;
};
VersionAnswer gVersion;

}  // namespace

// The linker takes it instead of the library's.
extern "C" Status XCompositeQueryVersion(Display*, int* major, int* minor) {
    EXPECT_EQ(*major, 0);
    EXPECT_EQ(*minor, 0);
    *major = gVersion.major;
    *minor = gVersion.minor;
    return gVersion.status;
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
        window_ = client_->open({.width = 200, .height = 150, .quarters = {kRed}});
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
        client_->open({.width = 200, .height = 150, .quarters = {kGreen}});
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
    for (const int minor : {0, 1}) {
        gVersion = {.status = 1, .major = 0, .minor = minor};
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
    gVersion = {.status = 1, .major = 0, .minor = 1};
    EXPECT_EQ(recorded(), kRed);
    EXPECT_FALSE(recordedUnderACover() == kRed);
}

TEST_F(CompositeVersion, FromTwoTenthsOnRecordsTheWindowItself) {
    startServer();
    for (const auto& [major, minor] : {std::pair(0, 2), std::pair(1, 0), std::pair(1, 1)}) {
        gVersion = {.status = 1, .major = major, .minor = minor};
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
    gVersion.status = 0;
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
