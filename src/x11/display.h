// The way to an X server.
#pragma once

#include "x11/x11_types.h"

namespace pelora {

// Calls XInitThreads() once in the process, before any other Xlib call. Throws "XInitThreads
// failed"; the next call then tries again. Any thread.
void x11EnsureThreadingInitialized();

// XOpenDisplay() of the display that the environment names, guarded against the loss of its server
// (io_error.h). Throws "XOpenDisplay failed". Any thread; the connection may then be used from any.
XDisplayPtr x11OpenDisplayOrThrow();

}  // namespace pelora
