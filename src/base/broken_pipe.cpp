#include "base/broken_pipe.h"

#include <cerrno>
#include <ctime>

namespace pelora {
namespace {

sigset_t brokenPipe() noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

}  // namespace

BrokenPipesIgnored::BrokenPipesIgnored() noexcept {
    const sigset_t set = brokenPipe();
    sigset_t before;
    blocked_ = pthread_sigmask(SIG_BLOCK, &set, &before) == 0 && sigismember(&before, SIGPIPE) == 0;
}

BrokenPipesIgnored::~BrokenPipesIgnored() {
    if (!blocked_) {
        return;
    }
    const sigset_t set = brokenPipe();
    // One that came meanwhile is this thread's own, since a failed write signals the thread.
    const timespec atOnce{};
    while (sigtimedwait(&set, nullptr, &atOnce) < 0 && errno == EINTR) {
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace pelora
