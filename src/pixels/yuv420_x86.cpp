// Which of x86's instruction sets converts a row to 4:2:0.
#include "pixels/yuv420_kernels.h"

#if defined(__x86_64__) || defined(__i386__)

namespace pelora::kernels {

size_t splitRowVector(
    Simd simd, const uint8_t* rgb, size_t pixels, uint8_t* luma, uint16_t* cb, uint16_t* cr) {
    return simd == Simd::kAvx2 ? splitRowAvx2(rgb, pixels, luma, cb, cr)
                               : splitRowSsse3(rgb, pixels, luma, cb, cr);
}

size_t blendRowsVector(Simd simd, const uint16_t* const rows[4], size_t samples, uint8_t* chroma) {
    return simd == Simd::kAvx2 ? blendRowsAvx2(rows, samples, chroma)
                               : blendRowsSsse3(rows, samples, chroma);
}

}  // namespace pelora::kernels

#endif
