// What the module reads of the environment while it runs, for threads that must not call getenv().
#pragma once

#include <string>
#include <vector>

namespace pelora {

// A host that sets a variable (`process.env.X = ...`) moves the whole array of them while getenv()
// on another thread walks it: that does crash. So getenv() is called here alone, once when the
// program or module is loaded and then by the host's main thread, where the host sets variables;
// everybody else asks for the answers below. The same goes for `environ`.
//
// Looks the variables up again. Only on the thread on which the host changes its environment.
void readEnvironment() noexcept;

// The variables that a child process is to have: what they were when the main thread last asked.
// Throws std::bad_alloc. Any thread.
std::vector<std::string> childEnvironment();

// Says what debugLogIsWanted() answers from here on: a process that serves another follows its
// switch. Any thread.
void setDebugLogWanted(bool wanted) noexcept;

// Whether PELORA_LINUX_DEBUG was set and not empty at the last look. Any thread.
bool debugLogIsWanted() noexcept;
// Whether WAYLAND_DISPLAY was set and not empty at the last look. Any thread.
bool waylandDisplayIsSet() noexcept;

}  // namespace pelora
