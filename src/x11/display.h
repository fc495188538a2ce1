// The way to an X server, and what is left of it when the server goes away.
//
// A connection is opened by Xlib, and every request then travels by XCB over the same connection
// (requests.h): an error comes back with its request's answer, and the handlers of the process,
// which belong to the host, are neither installed nor met. Xlib is not asked for anything that
// talks to the server after the opening; its answer to a lost server is exit().
#pragma once

#include "x11/x11_types.h"

namespace pelora {

// What every call on a display whose server has gone throws.
inline constexpr char kX11ConnectionLostMessage[] = "X server connection lost";
// What a call throws that X11Interruption made give up.
inline constexpr char kX11NoAnswerMessage[] = "X server did not answer before the recording ended";

// Calls XInitThreads() once in the process, before any other Xlib call. Throws "XInitThreads
// failed"; the next call then tries again. Any thread.
void x11EnsureThreadingInitialized();

// XOpenDisplay() of the display that the environment names. Throws "XOpenDisplay failed". The JS
// thread, as it reads the environment; the connection may then be used from any.
XDisplayPtr x11OpenDisplayOrThrow();

// The same without words: null where the server can't be reached. Throws "XInitThreads failed".
XDisplayPtr x11TryOpenDisplay();

// Another connection to the same server and screen. Throws "XOpenDisplay failed". Any thread.
XDisplayPtr x11OpenSameDisplayOrThrow(X11Display* display);

// Whether the server of this display has gone, as far as the last request knows. Any thread.
bool x11IsDisplayLost(X11Display* display) noexcept;

// Throws kX11ConnectionLostMessage when it has.
void x11RequireLiveDisplay(X11Display* display);

// Ends the connection without a request: neither a server that has gone nor one that another client
// has grabbed is waited for. The server releases what the connection held. Nothing for null.
void x11CloseDisplay(X11Display* display) noexcept;

// Lets another thread end the waiting of the one thread that uses a display: a server that another
// client has grabbed answers nobody for as long as the grab lasts.
//
// From its construction on, the display must be used by one thread at a time: answers are waited
// for by poll(2), and an answer that another thread takes from the socket would go unnoticed.
class X11Interruption {
  public:
    // `display` must come from the functions above, and outlive this.
    explicit X11Interruption(X11Display* display);
    X11Interruption(const X11Interruption&) = delete;
    X11Interruption& operator=(const X11Interruption&) = delete;

    // From now on a request whose answer doesn't come for 40 ms throws kX11NoAnswerMessage, and so
    // does every later one; a server that answers is waited for as before. Any thread.
    void raise() noexcept;

  private:
    X11Display* display_;
};

}  // namespace pelora
