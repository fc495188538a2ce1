// When black pictures end a recording.
#pragma once

#include <cstdint>
#include <vector>

namespace pelora {

// Counts black frames in a row and throws "X11 capture returned black frames ..." at the third;
// any other frame resets the count.
void validateCaptureNotBlack(const std::vector<uint8_t>& rgb,
                             int& consecutiveBlackFrames,
                             bool viaComposite);

}  // namespace pelora
