// A server that goes between XCB's look at the connection and its writing to it.
#include <gtest/gtest.h>
#include <poll.h>

#include <ctime>
#include <functional>
#include <utility>

#include "rig/environment.h"
#include "rig/expect_message.h"
#include "rig/private_xvfb.h"
#include "x11/discovery.h"
#include "x11/display.h"
#include "x11/x11_handles.h"

namespace {

// What happens once when somebody has been told that he may write.
std::function<void()> gBeforeAWrite;

}  // namespace

// In the library's place, also for XCB.
extern "C" [[gnu::visibility("default")]] int poll(pollfd* entries, nfds_t count, int timeoutMs) {
    constexpr int kMsPerSecond = 1000;
    constexpr long kNsPerMs = 1'000'000;
    const timespec timeout{timeoutMs / kMsPerSecond, timeoutMs % kMsPerSecond * kNsPerMs};
    const int ready = ppoll(entries, count, timeoutMs < 0 ? nullptr : &timeout, nullptr);
    if (gBeforeAWrite && count == 1 && (entries->revents & POLLOUT) != 0) {
        std::exchange(gBeforeAWrite, nullptr)();
    }
    return ready;
}

namespace pelora {
namespace {

TEST(ServerThatGoesBeforeAWrite, FailsTheOperationAndSendsNoSignal) {
    rig::PrivateXvfb server(320, 240);
    const rig::ScopedVariable variable("DISPLAY", server.displayName().c_str());
    const XDisplayPtr display = x11OpenDisplayOrThrow();
    bool isGone = false;
    gBeforeAWrite = [&] {
        server.kill();
        isGone = true;
    };
    // SIGPIPE would end this process.
    EXPECT_EQ(rig::messageOf([&] { x11WindowRect(display.get(), 1); }), kX11ConnectionLostMessage);
    EXPECT_TRUE(isGone);
}

}  // namespace
}  // namespace pelora
