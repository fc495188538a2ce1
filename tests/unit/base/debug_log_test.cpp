#include "base/debug_log.h"

#include <gtest/gtest.h>

#include "rig/environment.h"

namespace pelora {
namespace {

using rig::ScopedVariable;

std::string logged(const std::string& message) {
    testing::internal::CaptureStderr();
    linuxDebugLog(message);
    return testing::internal::GetCapturedStderr();
}

TEST(DebugLog, WritesNothingWhileTheVariableIsUnset) {
    const ScopedVariable variable("PELORA_LINUX_DEBUG", nullptr);
    EXPECT_EQ(logged("line"), "");
    EXPECT_FALSE(linuxDebugLogEnabled());
}

TEST(DebugLog, WritesNothingWhileTheVariableIsEmpty) {
    const ScopedVariable variable("PELORA_LINUX_DEBUG", "");
    EXPECT_EQ(logged("line"), "");
}

TEST(DebugLog, WritesALineForAnyValueZeroIncluded) {
    const ScopedVariable variable("PELORA_LINUX_DEBUG", "0");
    EXPECT_EQ(logged("Component: a=1"), "[pelora-linux] Component: a=1\n");
    EXPECT_TRUE(linuxDebugLogEnabled());
}

TEST(DebugLog, FollowsTheVariableWhileTheProcessRuns) {
    const ScopedVariable outer("PELORA_LINUX_DEBUG", nullptr);
    EXPECT_EQ(logged("before"), "");
    {
        const ScopedVariable inner("PELORA_LINUX_DEBUG", "1");
        EXPECT_EQ(logged("during"), "[pelora-linux] during\n");
    }
    EXPECT_EQ(logged("after"), "");
}

TEST(DebugLog, NeverTakesTheMessageAsAFormat) {
    const ScopedVariable variable("PELORA_LINUX_DEBUG", "1");
    EXPECT_EQ(logged("100%s %n"), "[pelora-linux] 100%s %n\n");
}

}  // namespace
}  // namespace pelora
