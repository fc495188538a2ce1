// Nearest-neighbour scaling: where each column comes from is worked out once, rows are then copied
// by that table.
#include <algorithm>
#include <cstring>

#include "pixels/kernels.h"

namespace pelora::kernels {

namespace {

constexpr size_t kPixelBytes = 3;
constexpr size_t kVectorBytes = 16;
constexpr size_t kMaxLoads = 4;
constexpr uint8_t kZeroLane = 0x80;

// 64 bits, so that no size can make the product wrap into an address outside the picture; where 32
// bits suffice the result is the same.
int64_t sourceIndex(int index, int sourceSize, int destSize) {
    return static_cast<int64_t>(index) * sourceSize / destSize;
}

std::vector<uint32_t> columnOffsets(int sourceWidth, int destWidth) {
    std::vector<uint32_t> offsets(static_cast<size_t>(destWidth));
    for (int x = 0; x < destWidth; ++x) {
        offsets[static_cast<size_t>(x)] =
            static_cast<uint32_t>(sourceIndex(x, sourceWidth, destWidth) * 3);
    }
    return offsets;
}

// How many columns can be copied as four bytes: the fourth must lie in the row on both sides.
size_t wideColumns(const std::vector<uint32_t>& offsets, size_t sourceRowBytes) {
    const auto last = static_cast<uint32_t>(sourceRowBytes - kPixelBytes);
    const auto end = std::lower_bound(offsets.begin(), offsets.end(), last);
    return std::min(static_cast<size_t>(end - offsets.begin()), offsets.size() - 1);
}

void copyColumns(const std::vector<uint32_t>& offsets,
                 size_t wide,
                 const uint8_t* source,
                 uint8_t* destination) {
    size_t x = 0;
    for (; x < wide; ++x) {
        std::memcpy(destination + kPixelBytes * x, source + offsets[x], 4);
    }
    for (; x < offsets.size(); ++x) {
        std::memcpy(destination + kPixelBytes * x, source + offsets[x], kPixelBytes);
    }
}

uint32_t sourceByte(const std::vector<uint32_t>& offsets, size_t destByte) {
    return offsets[destByte / kPixelBytes] + static_cast<uint32_t>(destByte % kPixelBytes);
}

// Where block `i` starts in the destination row.
size_t blockStart(size_t i, size_t rowBytes) {
    return std::min(i * kVectorBytes, rowBytes - kVectorBytes);
}

}  // namespace

GatherPlan planGather(const std::vector<uint32_t>& offsets, size_t sourceRowBytes) {
    GatherPlan plan;
    plan.rowBytes = offsets.size() * kPixelBytes;
    if (plan.rowBytes < kVectorBytes) {
        return plan;
    }
    const size_t blocks = (plan.rowBytes + kVectorBytes - 1) / kVectorBytes;
    size_t span = 0;
    for (size_t i = 0; i < blocks; ++i) {
        const size_t start = blockStart(i, plan.rowBytes);
        const uint32_t first = offsets[start / kPixelBytes];
        const uint32_t last = offsets[(start + kVectorBytes - 1) / kPixelBytes];
        span = std::max(span, last - first + kPixelBytes);
    }
    const size_t loads = (span + kVectorBytes - 1) / kVectorBytes;
    if (loads > kMaxLoads || sourceRowBytes < loads * kVectorBytes) {
        return plan;
    }
    plan.loads = static_cast<int>(loads);
    plan.sourceOffsets.resize(blocks);
    plan.shuffles.resize(blocks * loads);
    for (auto& shuffle : plan.shuffles) {
        shuffle.fill(kZeroLane);
    }
    for (size_t i = 0; i < blocks; ++i) {
        const size_t start = blockStart(i, plan.rowBytes);
        // Moved back from the row's end, so that no load reaches beyond it.
        const auto base =
            std::min<size_t>(offsets[start / kPixelBytes], sourceRowBytes - loads * kVectorBytes);
        plan.sourceOffsets[i] = static_cast<uint32_t>(base);
        for (size_t byte = 0; byte < kVectorBytes; ++byte) {
            const size_t from = sourceByte(offsets, start + byte) - base;
            plan.shuffles[i * loads + from / kVectorBytes][byte] =
                static_cast<uint8_t>(from % kVectorBytes);
        }
    }
    return plan;
}

void scaleNearest(Simd simd,
                  const uint8_t* source,
                  int sourceWidth,
                  int sourceHeight,
                  ptrdiff_t sourceStrideBytes,
                  int destWidth,
                  int destHeight,
                  uint8_t* destination) {
    if (sourceWidth < 1 || sourceHeight < 1 || destWidth < 1 || destHeight < 1) {
        return;
    }
    const size_t sourceRowBytes = static_cast<size_t>(sourceWidth) * kPixelBytes;
    const size_t destRowBytes = static_cast<size_t>(destWidth) * kPixelBytes;
    const bool sameWidth = sourceWidth == destWidth;
    const std::vector<uint32_t> offsets =
        sameWidth ? std::vector<uint32_t>{} : columnOffsets(sourceWidth, destWidth);
    const size_t wide = sameWidth ? 0 : wideColumns(offsets, sourceRowBytes);
    const GatherPlan plan =
        sameWidth || simd == Simd::kNone ? GatherPlan{} : planGather(offsets, sourceRowBytes);
    int64_t previous = -1;
    for (int y = 0; y < destHeight; ++y) {
        const int64_t sourceY = sourceIndex(y, sourceHeight, destHeight);
        const uint8_t* from = source + static_cast<ptrdiff_t>(sourceY) * sourceStrideBytes;
        uint8_t* to = destination + static_cast<size_t>(y) * destRowBytes;
        if (sourceY == previous) {
            std::memcpy(to, to - destRowBytes, destRowBytes);
        } else if (sameWidth) {
            std::memcpy(to, from, destRowBytes);
        } else if (plan.loads > 0) {
            gatherRowVector(plan, from, to);
        } else {
            copyColumns(offsets, wide, from, to);
        }
        previous = sourceY;
    }
}

}  // namespace pelora::kernels
