// Architectures without vector code of ours: the plain loops do every pixel.
#include "pixels/yuv420_kernels.h"

#if !defined(__x86_64__) && !defined(__i386__) && !defined(__AARCH64EL__)

namespace pelora::kernels {

Simd bestSimd() {
    return Simd::kNone;
}

size_t convertByteRunVector(Simd, const uint8_t*, size_t, const ByteOrder&, uint8_t*) {
    return 0;
}

size_t convertMaskedRunVector(Simd, const uint8_t*, size_t, int, const Components&, uint8_t*) {
    return 0;
}

// Never called: rows are gathered only where bestSimd() isn't kNone.
void gatherRowVector(const GatherPlan&, const uint8_t*, uint8_t*) {}

size_t splitRowVector(Simd, const uint8_t*, size_t, uint8_t*, uint16_t*, uint16_t*) {
    return 0;
}

size_t blendRowsVector(Simd, const uint16_t* const[4], size_t, uint8_t*) {
    return 0;
}

}  // namespace pelora::kernels

#endif
