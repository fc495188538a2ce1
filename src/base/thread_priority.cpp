#include "base/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/debug_log.h"

namespace pelora {

void lowerCurrentThreadPriority() noexcept {
    sched_param parameters{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &parameters) == 0) {
        return;
    }
    // On Linux nice is an attribute of the thread, named by its thread id.
    const auto threadId = static_cast<id_t>(syscall(SYS_gettid));
    if (setpriority(PRIO_PROCESS, threadId, 19) != 0) {
        linuxDebugLog("lowerCurrentThreadPriority: SCHED_IDLE and nice 19 were both refused");
    }
}

}  // namespace pelora
