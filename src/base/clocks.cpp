#include "base/clocks.h"

#include <ctime>

#include "base/contract_error.h"

namespace pelora {
namespace {

int64_t nowMs(clockid_t clock, const char* failure) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) {
        throwContractError(failure);
    }
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

int64_t monotonicNowMs() {
    return nowMs(CLOCK_MONOTONIC, "clock_gettime(CLOCK_MONOTONIC) failed");
}

int64_t wallClockNowMs() {
    return nowMs(CLOCK_REALTIME, "clock_gettime(CLOCK_REALTIME) failed");
}

}  // namespace pelora
