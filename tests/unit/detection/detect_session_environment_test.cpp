#include "detection/detect_session_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "rig/environment.h"

namespace pelora {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::Not;
using testing::ThrowsMessage;

// A desktop of the test's own making, which also notes what detection asked for.
struct Desktop {
    std::map<std::string, std::string> variables;
    bool x11Reachable = false;
    bool portalReachable = false;
    // After this many reads of a variable it is gone, as if the host had unset it; 0: never.
    int readsUntilGone = 0;

    std::vector<std::string> asked{};
    std::map<std::string, int> reads{};

    const char* read(const std::string& name) {
        asked.push_back(name);
        const auto found = variables.find(name);
        if (found == variables.end()) {
            return nullptr;
        }
        const bool gone = readsUntilGone > 0 && ++reads[name] > readsUntilGone;
        return gone ? nullptr : found->second.c_str();
    }

    SessionProbes probes() {
        SessionProbes probes;
        probes.environmentVariable = [this](const char* name) { return read(name); };
        probes.x11Display = [this] {
            asked.push_back("x11");
            return x11Reachable;
        };
        probes.portal = [this] {
            asked.push_back("portal");
            return portalReachable;
        };
        probes.portalApiVersion = [this] { return portalReachable ? 1 : 0; };
        return probes;
    }

    SessionEnvironmentInfo detect() { return detectSessionEnvironment(probes()); }
};

#define EXPECT_REFUSAL(desktop, message) \
    EXPECT_THAT([&] { (desktop).detect(); }, ThrowsMessage<std::runtime_error>(message))

void expectX11(const SessionEnvironmentInfo& info, const std::string& display) {
    EXPECT_EQ(info.kind, SessionKind::X11);
    EXPECT_EQ(info.x11Display, display);
    EXPECT_EQ(info.waylandDisplay, "");
    EXPECT_FALSE(info.portalAvailable);
    EXPECT_EQ(info.portalVersion, 0);
}

void expectWayland(const SessionEnvironmentInfo& info, const std::string& display) {
    EXPECT_EQ(info.kind, SessionKind::WaylandPortal);
    EXPECT_EQ(info.waylandDisplay, display);
    EXPECT_EQ(info.x11Display, "");
    EXPECT_TRUE(info.portalAvailable);
    EXPECT_EQ(info.portalVersion, 1);
}

TEST(ForcedX11, IsTakenWhenTheDisplayOpens) {
    Desktop desktop{{{"PELORA_LINUX_SESSION", "x11"}, {"DISPLAY", ":7"}}, true};
    expectX11(desktop.detect(), ":7");
}

TEST(ForcedX11, NeverLooksAtTheWaylandSide) {
    Desktop desktop{
        {{"PELORA_LINUX_SESSION", "x11"}, {"DISPLAY", ":7"}, {"WAYLAND_DISPLAY", "wayland-0"}},
        true,
        true};
    expectX11(desktop.detect(), ":7");
    EXPECT_THAT(desktop.asked, Not(Contains("WAYLAND_DISPLAY")));
    EXPECT_THAT(desktop.asked, Not(Contains("portal")));
}

TEST(ForcedX11, RequiresDisplayWhateverWaylandSays) {
    Desktop desktop{{{"PELORA_LINUX_SESSION", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, true};
    EXPECT_REFUSAL(desktop,
                   "PELORA_LINUX_SESSION=x11 requires DISPLAY; log in to an X11 session or export "
                   "DISPLAY for XWayland");
    EXPECT_THAT(desktop.asked, ElementsAre("PELORA_LINUX_SESSION", "DISPLAY"));
}

TEST(ForcedX11, TakesAnEmptyDisplayForNone) {
    Desktop desktop{{{"PELORA_LINUX_SESSION", "x11"}, {"DISPLAY", ""}}, true};
    EXPECT_REFUSAL(desktop,
                   "PELORA_LINUX_SESSION=x11 requires DISPLAY; log in to an X11 session or export "
                   "DISPLAY for XWayland");
}

TEST(ForcedX11, SaysThatTheDisplayDoesNotOpen) {
    Desktop desktop{{{"PELORA_LINUX_SESSION", "x11"}, {"DISPLAY", ":7"}}};
    EXPECT_REFUSAL(desktop,
                   "PELORA_LINUX_SESSION=x11 but XOpenDisplay failed; verify X11 connectivity");
}

TEST(ForcedX11, NoticesADisplayThatVanishesBetweenTwoReads) {
    Desktop desktop{{{"PELORA_LINUX_SESSION", "x11"}, {"DISPLAY", ":7"}}, true, false, 1};
    EXPECT_REFUSAL(desktop, "DISPLAY is set but getenv returned null");
}

TEST(ForcedWayland, IsTakenWithAPortalAndNeverLooksAtDisplay) {
    Desktop desktop{{{"PELORA_LINUX_SESSION", "wayland-portal"},
                     {"WAYLAND_DISPLAY", "wayland-0"},
                     {"DISPLAY", ":7"}},
                    true,
                    true};
    expectWayland(desktop.detect(), "wayland-0");
    EXPECT_THAT(desktop.asked, Not(Contains("DISPLAY")));
    EXPECT_THAT(desktop.asked, Not(Contains("x11")));
}

TEST(ForcedWayland, RequiresWaylandDisplay) {
    Desktop desktop{{{"PELORA_LINUX_SESSION", "wayland-portal"}, {"DISPLAY", ":7"}}, true, true};
    EXPECT_REFUSAL(desktop, "PELORA_LINUX_SESSION=wayland-portal requires WAYLAND_DISPLAY");
}

TEST(ForcedWayland, SaysThatThePortalIsMissing) {
    Desktop desktop{{{"PELORA_LINUX_SESSION", "wayland-portal"}, {"WAYLAND_DISPLAY", "wayland-0"}}};
    EXPECT_REFUSAL(desktop,
                   "PELORA_LINUX_SESSION=wayland-portal but xdg-desktop-portal is not available");
}

TEST(ForcedWayland, NoticesADisplayThatVanishesBetweenTwoReads) {
    Desktop desktop{{{"PELORA_LINUX_SESSION", "wayland-portal"}, {"WAYLAND_DISPLAY", "wayland-0"}},
                    false,
                    true,
                    1};
    EXPECT_REFUSAL(desktop, "WAYLAND_DISPLAY is set but getenv returned null");
}

TEST(Override, RefusesEveryOtherValue) {
    for (const char* value : {"", "X11", "x11 ", "wayland", "Wayland-Portal"}) {
        Desktop desktop{
            {{"PELORA_LINUX_SESSION", value}, {"DISPLAY", ":7"}, {"WAYLAND_DISPLAY", "wayland-0"}},
            true,
            true};
        EXPECT_REFUSAL(desktop, "PELORA_LINUX_SESSION must be x11 or wayland-portal") << value;
        EXPECT_THAT(desktop.asked, ElementsAre("PELORA_LINUX_SESSION"));
    }
}

TEST(FoundWayland, GoesBeforeX11) {
    Desktop desktop{{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":7"}}, true, true};
    expectWayland(desktop.detect(), "wayland-0");
    EXPECT_THAT(desktop.asked, Not(Contains("DISPLAY")));
}

TEST(FoundWayland, DoesNotFallBackToX11WithoutAPortal) {
    Desktop desktop{{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":7"}}, true, false};
    EXPECT_REFUSAL(desktop,
                   "WAYLAND_DISPLAY is set but xdg-desktop-portal is not available; install and "
                   "start xdg-desktop-portal with a desktop implementation");
    EXPECT_THAT(desktop.asked, Not(Contains("x11")));
}

TEST(FoundWayland, NoticesADisplayThatVanishesBetweenTwoReads) {
    Desktop desktop{{{"WAYLAND_DISPLAY", "wayland-0"}}, false, true, 1};
    EXPECT_REFUSAL(desktop, "WAYLAND_DISPLAY is set but getenv returned null");
}

TEST(FoundX11, IsTakenWhenTheDisplayOpens) {
    Desktop desktop{{{"DISPLAY", ":7"}}, true};
    expectX11(desktop.detect(), ":7");
}

TEST(FoundX11, IsTakenWhenWaylandDisplayIsEmpty) {
    Desktop desktop{{{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":7"}}, true, true};
    expectX11(desktop.detect(), ":7");
}

TEST(FoundX11, SaysThatTheDisplayDoesNotOpen) {
    Desktop desktop{{{"DISPLAY", ":7"}}, false, true};
    EXPECT_REFUSAL(desktop, "DISPLAY is set but XOpenDisplay failed; verify X11 connectivity");
}

TEST(FoundX11, NoticesADisplayThatVanishesBetweenTwoReads) {
    Desktop desktop{{{"DISPLAY", ":7"}}, true, false, 1};
    EXPECT_REFUSAL(desktop, "DISPLAY is set but getenv returned null");
}

TEST(NoSession, IsSaidPlainly) {
    for (const auto& variables : std::vector<std::map<std::string, std::string>>{
             {}, {{"DISPLAY", ""}}, {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}}}) {
        Desktop desktop{variables, true, true};
        EXPECT_REFUSAL(desktop,
                       "No supported Linux desktop session detected; require Wayland with "
                       "xdg-desktop-portal or X11 with DISPLAY");
        EXPECT_THAT(desktop.asked, Not(Contains("x11")));
    }
}

TEST(SystemSessionProbes, ReadTheProcessOwnEnvironment) {
    const rig::ScopedVariable variable("PELORA_LINUX_SESSION", "neither");
    EXPECT_THAT(
        [] { detectSessionEnvironment(); },
        ThrowsMessage<std::runtime_error>("PELORA_LINUX_SESSION must be x11 or wayland-portal"));
}

}  // namespace
}  // namespace pelora
