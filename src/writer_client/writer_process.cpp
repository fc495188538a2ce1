#include "writer_client/writer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "base/clocks.h"
#include "base/contract_error.h"
#include "base/environment.h"
#include "writer_client/linker_refusals.h"
#include "writer_wire/wire.h"

namespace pelora {
namespace {

constexpr int kEndTimeoutMs = 2000;
// Above every number that a child's own descriptors get.
constexpr int kLeastSourceFd = 10;

struct SignalName {
    int signal;
    const char* name;
};

// strsignal()'s words, which it would translate.
constexpr SignalName kSignalNames[] = {
    {SIGABRT, "Aborted"},        {SIGBUS, "Bus error"},
    {SIGFPE, "Arithmetic"},      {SIGILL, "Illegal instruction"},
    {SIGKILL, "Killed"},         {SIGSEGV, "Segmentation fault"},
    {SIGSYS, "Bad system call"}, {SIGTERM, "Terminated"},
    {SIGTRAP, "Trap"},           {SIGXCPU, "CPU time limit exceeded"},
};

std::string signalText(int signal) {
    const auto* found =
        std::find_if(std::begin(kSignalNames), std::end(kSignalNames),
                     [signal](const SignalName& entry) { return entry.signal == signal; });
    const std::string number = std::to_string(signal);
    return found == std::end(kSignalNames) ? number : number + " (" + found->name + ")";
}

[[noreturn]] void failToStart(int error) {
    throwContractError("recording writer could not be started: " +
                       std::generic_category().message(error));
}

// A copy whose number no target of the plan has.
UniqueFd highCopy(int fd) {
    return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, kLeastSourceFd));
}

}  // namespace

// The attributes and descriptors that a child begins with.
class WriterProcess::SpawnPlan {
  public:
    SpawnPlan() {
        posix_spawnattr_init(&attributes_);
        posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnPlan() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    void ownSessionAndSignals() {
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        // The program ignores these before it unblocks them: one that comes meanwhile is dropped.
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
            sigaddset(&blocked, signal);
        }
        posix_spawnattr_setsigmask(&attributes_, &blocked);
        posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    void nothingAt(int fd) {
        posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_RDWR, 0);
    }
    // Before the others, whose numbers it may have.
    void inFolder(const UniqueFd& folder) {
        posix_spawn_file_actions_addfchdir_np(&actions_, folder.get());
    }
    void give(const UniqueFd& source, int fd) {
        posix_spawn_file_actions_adddup2(&actions_, source.get(), fd);
    }
    int spawn(pid_t& id, const char* path) const {
        char name[] = "media-recorder-writer";
        char* const arguments[] = {name, nullptr};
        std::vector<std::string> variables = childEnvironment();
        std::vector<char*> environment;
        environment.reserve(variables.size() + 1);
        for (std::string& variable : variables) {
            environment.push_back(variable.data());
        }
        environment.push_back(nullptr);
        return posix_spawn(&id, path, &actions_, &attributes_, arguments, environment.data());
    }

  private:
    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
};

WriterProcess::~WriterProcess() {
    kill();
}

void WriterProcess::start(const ProgramImages& programs, const UniqueFd& socket) {
    // Not blocking: what the linker can't get rid of is lost, not waited for.
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        failToStart(errno);
    }
    complaints_.reset(ends[0]);
    const UniqueFd pipeEnd(ends[1]);
    const UniqueFd complaints = highCopy(pipeEnd.get());
    const UniqueFd socketCopy = highCopy(socket.get());
    if (!complaints || !socketCopy) {
        failToStart(errno);
    }
    const UniqueFd errorOutput = highCopy(STDERR_FILENO);  // none in a host that closed it
    SpawnPlan plan;
    plan.ownSessionAndSignals();
    // Relative paths start where the host was when it began, also for a program that is tried
    // later. Where its folder can't be held they start where the host is by then.
    if (attempt_ == 0) {
        folder_.reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    } else if (folder_) {
        plan.inFolder(folder_);
    }
    plan.nothingAt(STDIN_FILENO);
    plan.nothingAt(STDOUT_FILENO);
    plan.give(complaints, STDERR_FILENO);
    plan.give(socketCopy, wire::kSocketFd);
    if (errorOutput) {
        plan.give(errorOutput, wire::kErrorOutputFd);
    } else {
        plan.nothingAt(wire::kErrorOutputFd);
    }
    id_ = spawnNext(programs, plan);
    said_.clear();
    begun_ = false;
    ended_ = false;
    ending_ = Ending::kUnknown;
    // Not there before Linux 5.3, nor when the kernel has reaped the child already.
    handle_.reset(static_cast<int>(syscall(SYS_pidfd_open, id_, 0)));
}

// The first program, from the one whose turn it is, that the kernel starts.
pid_t WriterProcess::spawnNext(const ProgramImages& programs, const SpawnPlan& plan) {
    for (int error = ENOENT;; ++attempt_) {
        const ProgramImage program = programs(attempt_);
        if (program.path.empty()) {
            const std::vector<std::string> refusals = std::exchange(refusals_, {});
            attempt_ = 0;
            if (refusals.empty()) {
                failToStart(error);
            }
            throwContractError("recording writer could not be started: " +
                               describeRefusals(refusals));
        }
        pid_t id = 0;
        error = plan.spawn(id, program.path.c_str());
        if (error == 0) {
            number_ = program.number;
            return id;
        }
    }
}

// The program's first deed is to let go of the pipe; so does whoever ends before.
WriterProcess::Beginning WriterProcess::waitForBeginning(int timeoutMs) {
    const int64_t endMs = monotonicNowMs() + timeoutMs;
    while (!begun_) {
        char text[4096];
        const ssize_t bytes = read(complaints_.get(), text, sizeof text);
        if (bytes > 0) {
            said_.append(text, static_cast<size_t>(bytes));
            continue;
        }
        if (bytes < 0 && errno == EINTR) {
            continue;
        }
        if (bytes == 0 || errno != EAGAIN) {
            break;
        }
        const int64_t leftMs = endMs - monotonicNowMs();
        if (leftMs < 0) {
            return Beginning::kNotYet;
        }
        pollfd entry{complaints_.get(), POLLIN, 0};
        poll(&entry, 1, static_cast<int>(leftMs));
    }
    if (!begun_ && isLinkerRefusal(said_)) {
        kill();
        refusals_.push_back(linkerComplaint(said_));
        ++attempt_;
        return Beginning::kRefused;
    }
    if (!begun_) {
        begun_ = true;
        attempt_ = 0;
        folder_.reset();
        refusals_.clear();
        preferWriterProgram(number_);
    }
    return Beginning::kBegun;
}

bool WriterProcess::waitForEnd(int timeoutMs) {
    const int64_t endMs = monotonicNowMs() + timeoutMs;
    while (runs()) {
        reap();
        const int64_t leftMs = endMs - monotonicNowMs();
        if (!runs() || leftMs < 0) {
            break;
        }
        pollfd entry{handle_.get(), POLLIN, 0};
        // Without a pidfd there is nothing to wait on but time.
        poll(&entry, handle_ ? 1U : 0U, static_cast<int>(handle_ ? leftMs : 5));
    }
    return !runs();
}

// Takes the child's status, if it has ended. ECHILD: the kernel or somebody else took it.
void WriterProcess::reap() {
    int status = 0;
    const pid_t taken = waitpid(id_, &status, WNOHANG);
    if (taken == 0 || (taken < 0 && errno != ECHILD)) {
        return;
    }
    if (taken < 0 && handle_) {
        // A host that ignores SIGCHLD gets ECHILD only once the child has ended, but a child of
        // another thread's making may be named by now: the pidfd decides.
        pollfd entry{handle_.get(), POLLIN, 0};
        if (poll(&entry, 1, 0) == 0) {
            return;
        }
    }
    ended_ = true;
    if (taken > 0 && WIFSIGNALED(status)) {
        ending_ = Ending::kSignalled;
        code_ = WTERMSIG(status);
    } else if (taken > 0) {
        ending_ = Ending::kExited;
        code_ = WEXITSTATUS(status);
    }
}

void WriterProcess::kill() {
    if (!runs()) {
        return;
    }
    reap();
    if (!runs()) {
        return;
    }
    if (handle_) {
        syscall(SYS_pidfd_send_signal, handle_.get(), SIGKILL, nullptr, 0);
    } else {
        ::kill(id_, SIGKILL);
    }
    // A process in a call that can't be interrupted outlives even this; it isn't waited for.
    waitForEnd(kEndTimeoutMs);
}

std::string WriterProcess::howItEnded() const {
    if (ending_ == Ending::kSignalled) {
        return "recording writer was ended by signal " + signalText(code_);
    }
    if (ending_ == Ending::kExited) {
        return "recording writer ended with exit code " + std::to_string(code_);
    }
    return "recording writer ended unexpectedly";
}

}  // namespace pelora
