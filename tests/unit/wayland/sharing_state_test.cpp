#include "wayland/sharing_state.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <thread>

namespace pelora {
namespace {

bool readable(int descriptor) {
    pollfd wait{descriptor, POLLIN, 0};
    return poll(&wait, 1, 0) == 1;
}

TEST(SharingState, EndsOnceForAll) {
    SharingState sharing;
    int calls = 0;
    sharing.whenEnded([&] { ++calls; });
    EXPECT_FALSE(sharing.ended());
    EXPECT_FALSE(readable(sharing.descriptor()));
    std::thread first([&] { sharing.end(); });
    std::thread second([&] { sharing.end(); });
    first.join();
    second.join();
    EXPECT_TRUE(sharing.ended());
    EXPECT_TRUE(readable(sharing.descriptor()));
    EXPECT_EQ(calls, 1);
}

TEST(SharingState, TellsAtOnceWhoComesTooLate) {
    SharingState sharing;
    sharing.end();
    bool told = false;
    sharing.whenEnded([&] { told = true; });
    EXPECT_TRUE(told);
}

TEST(SharingState, MayBeAskedByItsHandler) {
    SharingState sharing;
    bool ended = false;
    sharing.whenEnded([&] { ended = sharing.ended(); });
    sharing.end();
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace pelora
