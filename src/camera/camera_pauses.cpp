#include "camera/camera_pauses.h"

#include <algorithm>

namespace pelora {

void CameraPauses::begin(int64_t nowUs) {
    const MutexLock lock(mutex_);
    if (pauses_.empty() || pauses_.back().endUs != INT64_MAX) {
        pauses_.push_back({nowUs});
    }
}

void CameraPauses::end(int64_t nowUs) {
    const MutexLock lock(mutex_);
    if (!pauses_.empty() && pauses_.back().endUs == INT64_MAX) {
        pauses_.back().endUs = nowUs;
    }
}

void CameraPauses::clear() {
    const MutexLock lock(mutex_);
    pauses_.clear();
    leftOutUs_ = 0;
}

std::optional<int64_t> CameraPauses::filmTimeUs(int64_t momentUs) {
    const MutexLock lock(mutex_);
    const auto current = std::find_if(pauses_.begin(), pauses_.end(),
                                      [&](const Pause& pause) { return pause.endUs > momentUs; });
    for (auto past = pauses_.begin(); past != current; ++past) {
        leftOutUs_ += past->endUs - past->beginUs;
    }
    pauses_.erase(pauses_.begin(), current);
    if (!pauses_.empty() && pauses_.front().beginUs <= momentUs) {
        return std::nullopt;
    }
    return momentUs - leftOutUs_;
}

}  // namespace pelora
