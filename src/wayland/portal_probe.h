// Whether there is a portal to talk to.
#pragma once

namespace pelora {

// True when a session bus answers and a portal object can be made. Any thread.
bool portalIsAvailable();

}  // namespace pelora
