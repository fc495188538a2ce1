#include "session/picture_options.h"

#include "base/contract_error.h"

namespace pelora {

bool areaLiesInside(const CaptureArea& area, int sourceWidth, int sourceHeight) {
    return area.x >= 0 && area.y >= 0 && int64_t{area.x} + area.width <= sourceWidth &&
           int64_t{area.y} + area.height <= sourceHeight;
}

void requireAreaInside(const CaptureArea& area, int sourceWidth, int sourceHeight) {
    if (!areaLiesInside(area, sourceWidth, sourceHeight)) {
        const auto size = [](int width, int height) {
            return std::to_string(width) + "x" + std::to_string(height);
        };
        throwContractError("startRecording options: area " + size(area.width, area.height) +
                           " at " + std::to_string(area.x) + "," + std::to_string(area.y) +
                           " lies outside of the source, which is " +
                           size(sourceWidth, sourceHeight));
    }
}

}  // namespace pelora
