// The recording writer as a child process: how it is started, and how it ended.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "writer_client/program_image.h"

namespace pelora {

// One child, started by posix_spawn(3) in a session of its own with INT, TERM, HUP, QUIT, PIPE and
// XFSZ blocked until it ignores them, /dev/null as its input and output, and no descriptor of the
// host's but its standard error. It has the folder that was the host's at the first attempt. The
// host's SIGCHLD isn't touched; where the host ignores it, the kernel reaps the child itself and
// nobody learns how it ended. Not thread-safe.
class WriterProcess {
  public:
    WriterProcess() = default;
    // Ends the child, however far it is, and reaps it.
    ~WriterProcess();
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;

    // `socket` becomes the child's wire::kSocketFd. After a child that couldn't begin, the next
    // program is taken. Throws "recording writer could not be started: <error>".
    void start(const ProgramImages& programs, const UniqueFd& socket);

    enum class Beginning { kBegun, kRefused, kNotYet };
    // Waits until the program runs, or has ended in another way; kRefused when the dynamic linker
    // couldn't start it, which may be so for this program alone: start() tries the next one.
    Beginning waitForBeginning(int timeoutMs);
    // Whether it was started and its end hasn't been noticed yet.
    bool runs() const { return id_ > 0 && !ended_; }
    pid_t id() const { return id_; }

    // Waits for the child's end and reaps it; false when it still runs then.
    bool waitForEnd(int timeoutMs);
    // Ends a child that runs, by SIGKILL, and reaps it.
    void kill();
    // How it ended, as a contract error's text. To be asked once, after it has ended.
    std::string howItEnded() const;

  private:
    class SpawnPlan;
    enum class Ending { kUnknown, kExited, kSignalled };

    pid_t spawnNext(const ProgramImages& programs, const SpawnPlan& plan);
    void reap();

    pid_t id_ = 0;
    UniqueFd handle_;      // a pidfd: names this child alone, also after its number is used again
    UniqueFd folder_;      // the host's when it began, until a program runs
    UniqueFd complaints_;  // what the child writes to standard error until the program runs
    std::string said_;     // what came from there
    bool begun_ = false;
    int attempt_ = 0;                    // the program that was started
    int number_ = -1;                    // of the module's
    std::vector<std::string> refusals_;  // what the linker said of those before it
    bool ended_ = false;
    Ending ending_ = Ending::kUnknown;
    int code_ = 0;  // the exit code or the signal
};

}  // namespace pelora
