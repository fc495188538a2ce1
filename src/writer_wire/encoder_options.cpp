#include "writer_wire/encoder_options.h"

#include <algorithm>
#include <array>

namespace pelora {

bool isEncoderPreset(const std::string& name) {
    static constexpr std::array kPresets = {"ultrafast", "superfast", "veryfast", "faster",
                                            "fast",      "medium",    "slow",     "slower",
                                            "veryslow",  "placebo"};
    return std::find(kPresets.begin(), kPresets.end(), name) != kPresets.end();
}

}  // namespace pelora
