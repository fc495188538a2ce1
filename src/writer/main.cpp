// The recording writer's program: one file for one host, on whose socket it was started; or the
// recovery of a file that neither of them could finish.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/directory.h"
#include "base/unique_fd.h"
#include "writer/recover_command.h"
#include "writer/writer_session.h"
#include "writer_wire/message_socket.h"

namespace {

using pelora::MessageSocket;
using pelora::UniqueFd;

constexpr int kUsageExitCode = 2;

// Signals that are meant for the host (from a terminal, a session's end, a service manager) don't
// end what the host has still to finish; that the host has ended shows at the socket. Until here
// they were blocked.
void outliveTheHostsSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
        std::signal(signal, SIG_IGN);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// What a host left open without FD_CLOEXEC: pipes of it would never end, devices stay busy.
void closeDescriptorsFrom(unsigned first) {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, first, ~0U, 0) == 0) {
        return;
    }
#endif
    // A kernel before 5.9, or a sandbox that doesn't know the call. The limit says nothing of what
    // is open: it may be a billion, or have been lowered since.
    for (const std::string& name :
         pelora::directoryEntries("/proc/self/fd").value_or(std::vector<std::string>())) {
        const int fd = std::atoi(name.c_str());
        if (fd >= static_cast<int>(first)) {
            close(fd);
        }
    }
}

// Waits for a word of the host. False when the host has ended: what it said last may still be to be
// read. The socket alone doesn't always tell, as a copy of the host that was made by fork(2) and
// lives longer holds its end open.
bool hostLives(const MessageSocket& host, const UniqueFd& process) {
    for (;;) {
        // poll(2) passes over -1, which the descriptor is before Linux 5.3.
        pollfd entries[] = {{host.descriptor(), POLLIN, 0}, {process.get(), POLLIN, 0}};
        if (poll(entries, 2, -1) >= 0 || errno != EINTR) {
            return entries[1].revents == 0;
        }
    }
}

bool isSocket(int fd) {
    int type = 0;
    socklen_t bytes = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &bytes) == 0 && type == SOCK_SEQPACKET;
}

}  // namespace

int main(int argumentCount, char** arguments) {
    using namespace pelora;
    if (argumentCount > 1 && std::strcmp(arguments[1], "recover") == 0) {
        return recoverCommand(argumentCount, arguments);
    }
    if (!isSocket(wire::kSocketFd)) {
        std::fputs("media-recorder-writer is started by MediaRecorder.node\n", stderr);
        return kUsageExitCode;
    }
    outliveTheHostsSignals();
    prctl(PR_SET_NAME, "recordingwriter");
    // The linker has had its say: from here on standard error is the host's.
    dup2(wire::kErrorOutputFd, STDERR_FILENO);
    closeDescriptorsFrom(wire::kErrorOutputFd);
    fcntl(wire::kSocketFd, F_SETFD, FD_CLOEXEC);

    MessageSocket host((UniqueFd(wire::kSocketFd)));
    WriterSession session(
        [&host](const void* message, size_t bytes) { host.send(message, bytes, -1); });
    const UniqueFd process(static_cast<int>(syscall(SYS_pidfd_open, getppid(), 0)));
    char message[wire::kLargestOrderBytes + 1];
    for (;;) {
        size_t bytes = 0;
        UniqueFd passed;
        const int timeoutMs = hostLives(host, process) ? -1 : 0;
        if (host.receive(message, sizeof message, bytes, timeoutMs, &passed) !=
                Received::kMessage ||
            !session.take(message, bytes, std::move(passed))) {
            break;
        }
    }
    session.finish();
    // Nothing is left to do that the kernel wouldn't do faster.
    std::_Exit(0);
}
