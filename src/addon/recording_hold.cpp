#include "addon/recording_hold.h"

#include <utility>

namespace pelora {

RecordingHold::RecordingHold(std::vector<const EventCallback*> listeners)
    : listeners_(std::move(listeners)) {}

void RecordingHold::recordingBegins() {
    std::shared_ptr<void> recording = untilDelivered();
    const MutexLock lock(mutex_);
    recordings_.push_back(std::move(recording));
}

void RecordingHold::recordingEnds() {
    std::shared_ptr<void> recording;  // let go outside of the lock
    const MutexLock lock(mutex_);
    if (!recordings_.empty()) {
        recording = std::move(recordings_.back());
        recordings_.pop_back();
    }
}

std::shared_ptr<void> RecordingHold::untilDelivered() {
    ++reasons_;
    return {static_cast<void*>(this),
            [](void* self) { static_cast<RecordingHold*>(self)->letGo(); }};
}

void RecordingHold::letGo() {
    if (--reasons_ == 0) {
        apply(nullptr);
    }
}

void RecordingHold::apply(napi_env env) const {
    for (const EventCallback* listener : listeners_) {
        if (const auto function = listener->current()) {
            function->keepAliveWhile(reasons_, env);
        }
    }
}

}  // namespace pelora
