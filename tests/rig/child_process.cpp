#include "rig/child_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace rig {
namespace {

using namespace std::chrono_literals;

// The child's environment, built before fork(): nothing may allocate between fork() and exec().
std::vector<std::string> mergedEnvironment(const Environment& extra) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        merged[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    for (const auto& [name, value] : extra) {
        if (value.empty()) {
            merged.erase(name);
        } else {
            merged[name] = value;
        }
    }
    std::vector<std::string> lines;
    lines.reserve(merged.size());
    for (const auto& [name, value] : merged) {
        std::string line = name;
        line += '=';
        line += value;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (const std::string& text : texts) {
        result.push_back(const_cast<char*>(text.c_str()));
    }
    result.push_back(nullptr);
    return result;
}

pid_t spawn(const std::vector<std::string>& command,
            const Environment& extra,
            int outputFd,
            int passFd) {
    const std::vector<std::string> environment = mergedEnvironment(extra);
    std::vector<char*> arguments = pointers(command);
    std::vector<char*> variables = pointers(environment);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(outputFd, STDOUT_FILENO);
        dup2(outputFd, STDERR_FILENO);
        if (passFd >= 0) {
            fcntl(passFd, F_SETFD, 0);
        }
        execvpe(arguments[0], arguments.data(), variables.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command,
                           const Environment& extra,
                           const std::string& logPath,
                           int passFd) {
    const char* path = logPath.empty() ? "/dev/null" : logPath.c_str();
    const int output = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (output < 0) {
        throw std::runtime_error("can't open " + std::string(path));
    }
    pid_ = spawn(command, extra, output, passFd);
    close(output);
}

ChildProcess::~ChildProcess() {
    if (running()) {
        signal(SIGTERM);
        if (wait(5s) == -1 && running()) {
            kill();
        }
    }
}

bool ChildProcess::running() {
    return wait(0ms) == -1 && pid_ > 0;
}

void ChildProcess::signal(int number) const {
    if (pid_ > 0) {
        ::kill(pid_, number);
    }
}

void ChildProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        pid_ = -1;
        status_ = 128 + SIGKILL;
    }
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    return status_;
}

std::string runForOutput(const std::vector<std::string>& command, const Environment& extra) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    const pid_t pid = spawn(command, extra, ends[1], -1);
    close(ends[1]);
    std::string output;
    char buffer[65536];
    for (;;) {
        const ssize_t count = read(ends[0], buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (status != 0) {
        std::ostringstream message;
        message << command[0] << " ended with status " << status << ": " << output.substr(0, 4000);
        throw std::runtime_error(message.str());
    }
    return output;
}

bool haveProgram(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path == nullptr ? "/usr/bin:/bin" : path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (access((folder + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace rig
