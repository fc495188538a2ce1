// The instruction sets that a property of the vector code is tried with.
#pragma once

#include <vector>

#include "pixels/kernels.h"

namespace pelora_test {

// All that this processor has, the plain loops first.
inline std::vector<pelora::kernels::Simd> simdLevels() {
    using pelora::kernels::Simd;
    switch (pelora::kernels::bestSimd()) {
        case Simd::kAvx2:
            return {Simd::kNone, Simd::kSsse3, Simd::kAvx2};
        case Simd::kSsse3:
            return {Simd::kNone, Simd::kSsse3};
        case Simd::kNeon:
            return {Simd::kNone, Simd::kNeon};
        case Simd::kNone:
            break;
    }
    return {Simd::kNone};
}

}  // namespace pelora_test
