// The picker of Wayland sessions, for those who only know a SessionBackend.
#pragma once

#include <functional>
#include <string>

#include "session/session_backend.h"

namespace pelora {

// Opens the Share dialog for a "monitor" or a "window" and returns. `completion` is called once, on
// any thread, perhaps before this returns: with the failure's text, empty after success. With
// `embeddedPointer` the compositor is asked to draw the pointer into the pictures. Throws
// "reselectCaptureSourceAsync requires a Wayland portal session" for a backend of another kind. JS
// thread.
void reselectCaptureSourceAsync(SessionBackend& backend,
                                const std::string& kind,
                                bool embeddedPointer,
                                std::function<void(std::string)> completion);

}  // namespace pelora
