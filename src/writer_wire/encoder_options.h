// How H.264 is encoded: what a recording may choose.
#pragma once

#include <string>

namespace pelora {

// libx264's own names and numbers.
struct EncoderOptions {
    std::string preset = "medium";  // how much work a picture gets
    double crf = 23;                // constant rate factor: 0 is lossless, 51 the coarsest
};

constexpr double kLargestCrf = 51;

// Whether libx264 has a preset of that name, from "ultrafast" to "placebo".
bool isEncoderPreset(const std::string& name);

}  // namespace pelora
