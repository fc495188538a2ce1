// Preloaded, makes of any program a host that forks: at SIGUSR2 it makes a copy of itself, which
// ends by exit(3) as one does that couldn't execute another program, and waits for that end.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

void forkAndExit(int /*signal*/) {
    if (syscall(SYS_gettid) != getpid()) {
        syscall(SYS_tgkill, getpid(), getpid(), SIGUSR2);  // the main thread is who forks
        return;
    }
    const pid_t copy = fork();
    if (copy == 0) {
        std::exit(0);
    }
    int status = 0;
    for (int round = 0; round < 1000 && waitpid(copy, &status, WNOHANG) == 0; ++round) {
        usleep(10'000);
    }
    const bool ended = kill(copy, SIGKILL) != 0;
    if (!ended) {
        waitpid(copy, &status, 0);
    }
    std::fputs(ended ? "the copy has ended\n" : "the copy hangs\n", stderr);
}

const bool installed = signal(SIGUSR2, forkAndExit) != SIG_ERR;

}  // namespace
