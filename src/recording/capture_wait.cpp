#include "recording/capture_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>

#include "base/clocks.h"
#include "base/contract_error.h"

namespace pelora {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
// How long before its moment the timer is set; what is left of it is spun away.
constexpr int64_t kSpinNs = 100'000;

// Earlier moments than the clock's first are past like that one; a timer set to 0 would be off.
itimerspec timeOf(int64_t ns) {
    const int64_t atLeastOne = std::max<int64_t>(ns, 1);
    itimerspec time{};
    time.it_value = {atLeastOne / kNsPerSecond, atLeastOne % kNsPerSecond};
    return time;
}

}  // namespace

CaptureWait::CaptureWait()
    : timer_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      wakeUp_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!timer_) {
        throwContractError("timerfd_create failed for screen recorder");
    }
    if (!wakeUp_) {
        throwContractError("eventfd failed for screen recorder");
    }
}

bool CaptureWait::sleep(int64_t untilNs, const WaitDescriptors& descriptors) {
    const itimerspec until = untilNs == kForever ? itimerspec{} : timeOf(untilNs - kSpinNs);
    timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &until, nullptr);
    std::array<pollfd, 5> polled = {{{timer_.get(), POLLIN, 0},
                                     {wakeUp_.get(), POLLIN, 0},
                                     {descriptors.source, POLLIN, 0},
                                     {descriptors.audio, POLLIN, 0},
                                     {descriptors.writer, POLLIN, 0}}};
    while (poll(polled.data(), polled.size(), -1) < 0) {
        if (errno != EINTR) {
            throwContractError("poll failed for screen recorder");
        }
    }
    if (polled[1].revents != 0) {
        eventfd_t count = 0;
        eventfd_read(wakeUp_.get(), &count);
    }
    const bool readable =
        polled[2].revents != 0 || polled[3].revents != 0 || polled[4].revents != 0;
    if (polled[1].revents == 0 && !readable) {
        while (monotonicNowNs() < untilNs) {
        }
    }
    return readable;
}

void CaptureWait::wake() noexcept {
    eventfd_write(wakeUp_.get(), 1);
}

}  // namespace pelora
