#include "wayland/portal_cursor_mode.h"

#include "base/debug_log.h"

namespace pelora {

uint32_t choosePortalCursorMode(uint32_t availableModes) {
    if (availableModes == 0 || (availableModes & kPortalCursorMetadata) != 0) {
        return kPortalCursorMetadata;
    }
    if ((availableModes & kPortalCursorEmbedded) != 0) {
        linuxDebugLog("portal has no metadata cursor; asking for an embedded one");
        return kPortalCursorEmbedded;
    }
    linuxDebugLog("portal has no metadata or embedded cursor; asking for a hidden one");
    return kPortalCursorHidden;
}

uint32_t chooseEmbeddedCursorMode(uint32_t availableModes) {
    return (availableModes & kPortalCursorEmbedded) != 0 ? kPortalCursorEmbedded
                                                         : choosePortalCursorMode(availableModes);
}

}  // namespace pelora
