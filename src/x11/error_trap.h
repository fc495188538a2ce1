// Protocol errors as messages: Xlib's own handler would end the process.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "x11/x11_types.h"

namespace pelora {

// Whose call is guarded; decides the message's first words.
enum class X11ErrorKind : uint8_t {
    ShmCapture,        // "X11 shm capture error <code>: <text>"
    CompositeCapture,  // "X11 composite capture error <code>: <text>"
    StackedCapture,    // "X11 stacked capture error <code>: <text>"
    GetImage,          // "X11 get image error <code>: <text>"
    Discovery,         // "X11 discovery error <code>: <text>"
    Overlay,           // "X11 overlay error <code>: <text>"
};

// Installed in the constructor, which empties this thread's message of its kind; ended by finish()
// or, at the latest, by the destructor.
//
// XSetErrorHandler() belongs to the whole process, so that one process-wide mutex is held from the
// constructor to the end: traps of several threads wait for each other. They don't nest; a second
// trap of one thread is a bug (assert). Keep what lies between short, and never call out of it.
//
// Takes every error of its own display. Errors of other displays go to the handler that was
// installed before.
class X11ErrorTrap {
  public:
    // Throws "X server connection lost" for a display whose server has gone.
    X11ErrorTrap(X11Display* display, X11ErrorKind kind);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // XSync(), so that the errors are here; the previous handler again; the last error's message,
    // or an empty text. Throws "X server connection lost" when the server went away meanwhile.
    std::string finish();
    // The same without XSync(), where the last call inside waited for an answer: what went wrong
    // before it has arrived by then. Spares a round trip.
    std::string finishAnswered();

  private:
    void sync() noexcept;
    void restore() noexcept;

    X11Display* display_;
    X11ErrorKind kind_;
    std::unique_lock<std::mutex> lock_;
};

// The message that the last trap of this kind left on the calling thread; empty without an error.
const std::string& x11LastErrorMessage(X11ErrorKind kind);

// Runs `call` inside a trap and returns the trap's message: empty when all went well.
template <typename Call>
std::string x11Trapped(X11Display* display, X11ErrorKind kind, Call&& call) {
    X11ErrorTrap trap(display, kind);
    std::forward<Call>(call)();
    return trap.finish();
}

// The same for a `call` whose last request waits for its answer.
template <typename Call>
std::string x11TrappedQuery(X11Display* display, X11ErrorKind kind, Call&& call) {
    X11ErrorTrap trap(display, kind);
    std::forward<Call>(call)();
    return trap.finishAnswered();
}

}  // namespace pelora
