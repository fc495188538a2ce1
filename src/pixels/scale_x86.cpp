// One row of nearest-neighbour scaling by byte shuffles (SSSE3).
#include "pixels/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define TARGET_SSSE3 __attribute__((target("ssse3")))

namespace pelora::kernels {

namespace {

TARGET_SSSE3 inline __m128i load(const void* from) {
    return _mm_loadu_si128(static_cast<const __m128i*>(from));
}

template <size_t kLoads>
TARGET_SSSE3 inline __m128i gatherBlock(const std::array<uint8_t, 16>* shuffles,
                                        const uint8_t* from) {
    __m128i block = _mm_shuffle_epi8(load(from), load(shuffles[0].data()));
    for (size_t i = 1; i < kLoads; ++i) {
        block =
            _mm_or_si128(block, _mm_shuffle_epi8(load(from + 16 * i), load(shuffles[i].data())));
    }
    return block;
}

template <size_t kLoads>
TARGET_SSSE3 void gatherRow(const GatherPlan& plan, const uint8_t* source, uint8_t* destination) {
    const size_t blocks = plan.sourceOffsets.size();
    const std::array<uint8_t, 16>* shuffles = plan.shuffles.data();
    const uint32_t* offsets = plan.sourceOffsets.data();
    for (size_t i = 0; i + 1 < blocks; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 16 * i),
                         gatherBlock<kLoads>(shuffles + i * kLoads, source + offsets[i]));
    }
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(destination + plan.rowBytes - 16),
        gatherBlock<kLoads>(shuffles + (blocks - 1) * kLoads, source + offsets[blocks - 1]));
}

}  // namespace

void gatherRowVector(const GatherPlan& plan, const uint8_t* source, uint8_t* destination) {
    switch (plan.loads) {
        case 1:
            return gatherRow<1>(plan, source, destination);
        case 2:
            return gatherRow<2>(plan, source, destination);
        case 3:
            return gatherRow<3>(plan, source, destination);
        case 4:
            return gatherRow<4>(plan, source, destination);
        default:
            return;
    }
}

}  // namespace pelora::kernels

#endif
