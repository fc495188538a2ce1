// A program that a test starts and ends by its pid.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace rig {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Started in its constructor; ended (SIGTERM, then SIGKILL after five seconds) and reaped in its
// destructor. The kernel ends it too when the test dies. Output goes to `logPath`, or to /dev/null
// when that is empty.
class ChildProcess {
  public:
    // `extra` is laid over the current environment; an empty value unsets the variable.
    // `passFd` (-1: none) stays open in the child under the same number.
    ChildProcess(const std::vector<std::string>& command,
                 const Environment& extra = {},
                 const std::string& logPath = "",
                 int passFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void signal(int number) const;
    // Ends it now, as a crash would (SIGKILL), and reaps it.
    void kill();
    // Waits for the program's own end; its exit status, or -1 when it doesn't come in time.
    int wait(std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Runs a program to its end and returns what it printed on standard output. Throws
// std::runtime_error with the exit status and the output when it fails.
std::string runForOutput(const std::vector<std::string>& command, const Environment& extra = {});

// Whether `program` can be found in PATH.
bool haveProgram(const std::string& program);

// Polls `condition` every 5 ms until it holds or the time is over; whether it held.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace rig

#include <thread>

template <typename Condition>
bool rig::waitUntil(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
