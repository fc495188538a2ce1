#include "wayland/pointer_recording.h"

#include <exception>
#include <string>
#include <utility>

#include "base/clocks.h"
#include "base/debug_log.h"

namespace pelora {

CursorDataRecord PointerRecording::exchange(CursorDataRecord lists) {
    const MutexLock lock(mutex_);
    last_.reset();
    return std::exchange(lists_, std::move(lists));
}

void PointerRecording::restart() {
    const MutexLock lock(mutex_);
    lists_ = {};
    if (last_) {
        append(*last_);
    }
}

void PointerRecording::add(const CursorPositionSample& position) {
    const MutexLock lock(mutex_);
    last_ = position;
    if (clicks_ != nullptr) {
        clicks_->setPosition(position.x, position.y);
    }
    append(position);
}

void PointerRecording::append(const CursorPositionSample& position) {
    const CursorMovementSample sample{position.x, position.y, 0,
                                      static_cast<double>(wallClockNowMs())};
    if (!lists_.movement.empty()) {
        const CursorMovementSample& last = lists_.movement.back();
        if (last.x == sample.x && last.y == sample.y && last.timestamp == sample.timestamp) {
            return;
        }
    }
    lists_.movement.push_back(sample);
}

void PointerRecording::beginClicks() noexcept {
    try {
        auto clicks = std::make_unique<LinuxEvdevClickTracker>();
        clicks->start();
        const MutexLock lock(mutex_);
        if (last_) {
            clicks->setPosition(last_->x, last_->y);
        }
        clicks_ = std::move(clicks);
    } catch (const std::exception& failure) {
        linuxDebugLog(std::string("evdev click tracker did not start: ") + failure.what());
    }
}

void PointerRecording::endClicks() noexcept {
    try {
        // Under the lock, so that who reads the lists meanwhile doesn't miss the clicks.
        const MutexLock lock(mutex_);
        if (const auto ended = std::exchange(clicks_, nullptr)) {
            const std::vector<CursorClickSample> made = ended->stop();
            lists_.clicks.insert(lists_.clicks.end(), made.begin(), made.end());
        }
    } catch (const std::exception& failure) {
        linuxDebugLog(std::string("evdev click tracker did not stop: ") + failure.what());
    }
}

CursorDataRecord PointerRecording::lists() const {
    const MutexLock lock(mutex_);
    return lists_;
}

}  // namespace pelora
