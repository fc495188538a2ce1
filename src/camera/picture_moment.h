// When a camera took a picture, of what its driver says.
#pragma once

#include <cstdint>
#include <optional>

namespace pelora {

// `stampUs` is the driver's time of CLOCK_MONOTONIC, nothing where it knows no such; `waitedFor`
// says that the picture came while it was waited for, and didn't lie in its buffer. Without a stamp
// that can be true it was taken now. Pure.
int64_t pictureMomentUs(std::optional<int64_t> stampUs, int64_t nowUs, bool waitedFor);

}  // namespace pelora
