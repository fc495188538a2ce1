// The rule for the size that is encoded, as recording/frame_source.h declares it.
#include <cstdint>

#include "base/contract_error.h"
#include "recording/frame_source.h"

namespace pelora {
namespace {

// The product is a 32-bit one by contract. Sizes for which it wraps (above 46,340 on both factors)
// give the wrapped value's verdict; unsigned arithmetic keeps the wrap defined.
int wrappedProduct(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace

void applyEvenScaledCaptureDimensions(
    int nativeWidth, int nativeHeight, int targetWidth, int& width, int& height) {
    if (nativeWidth < 1) {
        throwContractError("applyEvenScaledCaptureDimensions requires nativeWidth > 0");
    }
    if (nativeHeight < 1) {
        throwContractError("applyEvenScaledCaptureDimensions requires nativeHeight > 0");
    }
    if (targetWidth < 1) {
        throwContractError("applyEvenScaledCaptureDimensions requires targetWidth > 0");
    }
    width = nativeWidth;
    height = nativeHeight;
    if (nativeWidth > targetWidth) {
        width = targetWidth;
        height = wrappedProduct(nativeHeight, targetWidth) / nativeWidth;
        if (height < 1) {
            throwContractError("applyEvenScaledCaptureDimensions computed invalid capture height");
        }
    }
    if (width % 2 != 0) {
        --width;
        if (width < 1) {
            throwContractError(
                "applyEvenScaledCaptureDimensions capture width must be even for H.264");
        }
    }
    if (height % 2 != 0) {
        --height;
        if (height < 1) {
            throwContractError(
                "applyEvenScaledCaptureDimensions capture height must be even for H.264");
        }
    }
}

}  // namespace pelora
