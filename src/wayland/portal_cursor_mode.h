// In what way the portal is asked to show the pointer.
#pragma once

#include <cstdint>

namespace pelora {

// Bits of the portal's cursor modes.
constexpr uint32_t kPortalCursorHidden = 1;
constexpr uint32_t kPortalCursorEmbedded = 2;
constexpr uint32_t kPortalCursorMetadata = 4;

// The best of the modes that a portal offers, where the pointer needn't be in the pictures:
// metadata (positions travel beside the pictures), else embedded, else hidden; the portals of
// wlroots compositors have no metadata. Anything but metadata means that there are no pointer
// positions, and is said in the debug log. Nothing offered counts as metadata.
uint32_t choosePortalCursorMode(uint32_t availableModes);

// The same where the compositor is to draw the pointer into the pictures: embedded, which brings no
// positions, else as above.
uint32_t chooseEmbeddedCursorMode(uint32_t availableModes);

}  // namespace pelora
