#include "base/thread_turns.h"

#include <sys/syscall.h>
#include <unistd.h>
#include <cstdint>

namespace pelora {
namespace {

// The kernel's struct sched_attr, in its first size; the C library has none.
struct SchedulingAttributes {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtimeNs;
    uint64_t deadlineNs;
    uint64_t periodNs;
};

}  // namespace

bool setTurnLength(std::chrono::nanoseconds length) noexcept {
    SchedulingAttributes attributes{};
    if (syscall(SYS_sched_getattr, 0, &attributes, sizeof(attributes), 0) != 0) {
        return false;
    }
    attributes.size = sizeof(attributes);
    attributes.runtimeNs = static_cast<uint64_t>(length.count());
    return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
}

}  // namespace pelora
