#include "base/environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/debug_log.h"
#include "rig/environment.h"

namespace pelora {
namespace {

TEST(Environment, AnswersWhatWasSetWhenItLastLooked) {
    const rig::ScopedVariable debug("PELORA_LINUX_DEBUG", nullptr);
    const rig::ScopedVariable wayland("WAYLAND_DISPLAY", nullptr);
    EXPECT_FALSE(debugLogIsWanted());
    EXPECT_FALSE(waylandDisplayIsSet());
    setenv("PELORA_LINUX_DEBUG", "0", 1);
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    EXPECT_FALSE(debugLogIsWanted());
    EXPECT_FALSE(waylandDisplayIsSet());
    readEnvironment();
    EXPECT_TRUE(debugLogIsWanted());
    EXPECT_TRUE(waylandDisplayIsSet());
}

TEST(Environment, TakesAnEmptyVariableForAnUnsetOne) {
    const rig::ScopedVariable debug("PELORA_LINUX_DEBUG", "");
    const rig::ScopedVariable wayland("WAYLAND_DISPLAY", "");
    EXPECT_FALSE(debugLogIsWanted());
    EXPECT_FALSE(waylandDisplayIsSet());
}

// getenv() on the other thread ended this test by SIGSEGV.
TEST(Environment, MayBeAskedWhileTheHostSetsVariables) {
    std::atomic<bool> end{false};
    std::thread recorder([&] {
        while (!end) {
            linuxDebugLog("never written");
            waylandDisplayIsSet();
        }
    });
    const rig::ScopedVariable debug("PELORA_LINUX_DEBUG", nullptr);
    for (int round = 0; round < 40; ++round) {
        std::vector<std::string> other;
        const auto name = [&](int index) {
            return "HOST_" + std::to_string(round) + "_" + std::to_string(index);
        };
        for (int index = 0; index < 1000; ++index) {
            setenv(name(index).c_str(), "value", 1);
            // The host allocates, too: what setenv() frees is soon somebody else's.
            other.emplace_back(100 + static_cast<size_t>(index % 50) * 16, 'x');
        }
        for (int index = 0; index < 1000; ++index) {
            unsetenv(name(index).c_str());
        }
    }
    end = true;
    recorder.join();
}

}  // namespace
}  // namespace pelora
