#include "base/thread_priority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace pelora {
namespace {

TEST(ThreadPriority, PutsOnlyTheCallingThreadIntoTheIdleClass) {
    int inside = -1;
    std::thread([&inside] {
        lowerCurrentThreadPriority();
        sched_param parameters{};
        pthread_getschedparam(pthread_self(), &inside, &parameters);
    }).join();
    EXPECT_EQ(inside, SCHED_IDLE);
    int outside = -1;
    sched_param parameters{};
    pthread_getschedparam(pthread_self(), &outside, &parameters);
    EXPECT_EQ(outside, SCHED_OTHER);
}

}  // namespace
}  // namespace pelora
