// One row of nearest-neighbour scaling by byte shuffles (NEON).
#include "pixels/kernels.h"

#if defined(__AARCH64EL__)

#include <arm_neon.h>

namespace pelora::kernels {

namespace {

template <size_t kLoads>
uint8x16_t gatherBlock(const std::array<uint8_t, 16>* shuffles, const uint8_t* from) {
    uint8x16_t block = vqtbl1q_u8(vld1q_u8(from), vld1q_u8(shuffles[0].data()));
    for (size_t i = 1; i < kLoads; ++i) {
        // Keeps the bytes that this load has nothing for.
        block = vqtbx1q_u8(block, vld1q_u8(from + 16 * i), vld1q_u8(shuffles[i].data()));
    }
    return block;
}

template <size_t kLoads>
void gatherRow(const GatherPlan& plan, const uint8_t* source, uint8_t* destination) {
    const size_t blocks = plan.sourceOffsets.size();
    const std::array<uint8_t, 16>* shuffles = plan.shuffles.data();
    const uint32_t* offsets = plan.sourceOffsets.data();
    for (size_t i = 0; i + 1 < blocks; ++i) {
        vst1q_u8(destination + 16 * i,
                 gatherBlock<kLoads>(shuffles + i * kLoads, source + offsets[i]));
    }
    vst1q_u8(destination + plan.rowBytes - 16,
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
