#include "base/clocks.h"

#include <ctime>

#include "base/contract_error.h"

namespace pelora {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;

int64_t nowNs(clockid_t clock, const char* failure) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) {
        throwContractError(failure);
    }
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

int64_t monotonicNowNs() {
    return nowNs(CLOCK_MONOTONIC, "clock_gettime(CLOCK_MONOTONIC) failed");
}

int64_t monotonicNowMs() {
    return monotonicNowNs() / kNsPerMs;
}

int64_t wallClockNowMs() {
    return nowNs(CLOCK_REALTIME, "clock_gettime(CLOCK_REALTIME) failed") / kNsPerMs;
}

}  // namespace pelora
