#include "base/thread_turns.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace pelora {
namespace {

// The kernel's word for it: "se.slice" of the calling thread; -1 where it doesn't say.
long long turnNs() {
    std::ifstream table("/proc/thread-self/sched");
    for (std::string line; std::getline(table, line);) {
        if (line.rfind("se.slice", 0) == 0) {
            return std::stoll(line.substr(line.find(':') + 1));
        }
    }
    return -1;
}

bool takesTurnLengths() {
    utsname system{};
    uname(&system);
    int major = 0;
    int minor = 0;
    return std::sscanf(system.release, "%d.%d", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 12));
}

TEST(ThreadTurns, AreSetForTheCallingThreadAndLeavePolicyAndNicenessAlone) {
    std::thread([] {
        // One more than the tests have, whatever that is: less isn't for everybody to ask for.
        const int niceness = std::min(getpriority(PRIO_PROCESS, 0) + 1, 19);
        ASSERT_EQ(setpriority(PRIO_PROCESS, 0, niceness), 0);
        EXPECT_TRUE(setTurnLength(std::chrono::milliseconds(1)));
        EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), niceness);
        if (takesTurnLengths() && turnNs() >= 0) {
            EXPECT_EQ(turnNs(), 1'000'000);
        }
    }).join();
}

}  // namespace
}  // namespace pelora
