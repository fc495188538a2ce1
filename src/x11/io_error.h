// What is left of the process when an X server goes away: everything.
//
// Xlib answers a lost connection by exit(), twice: in its I/O-error handler and in the display's
// exit handler. Displays that x11OpenDisplayOrThrow() opens are in our care: their loss is only
// noted. No request may be made on such a display any more (Xlib's buffer fills up and then it
// writes through a null pointer), so every user asks here first. Any thread.
#pragma once

#include "x11/x11_types.h"

namespace pelora {

// What every call on a lost display throws.
inline constexpr char kX11ConnectionLostMessage[] = "X server connection lost";

// Takes the display into our care; x11OpenDisplayOrThrow() does it.
void x11GuardAgainstIoErrors(X11Display* display);

// Makes sure that Xlib's process-wide I/O-error handler is ours; displays that aren't in our care
// stay with the handler that was there before. Traps do it, as the host may have set its own.
void x11TakeIoErrorHandler() noexcept;

// Whether the server of this display has gone. False for displays that aren't in our care.
bool x11IsDisplayLost(X11Display* display) noexcept;

// Throws kX11ConnectionLostMessage when it has.
void x11RequireLiveDisplay(X11Display* display);

// XCloseDisplay() and the end of our care. Of a lost display only the descriptor is released: some
// kilobytes stay, as extensions can't clean up after it. Nothing for null.
void x11CloseDisplay(X11Display* display) noexcept;

}  // namespace pelora
