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
    clicks_.setPosition(position.x, position.y);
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
        const MutexLock lock(mutex_);
        // Not where an earlier recording's pointer was.
        const CursorPositionSample position = last_.value_or(CursorPositionSample());
        clicks_.setPosition(position.x, position.y);
        clicks_.start();
        clicking_ = true;
    } catch (const std::exception& failure) {
        linuxDebugLog(std::string("evdev click tracker did not start: ") + failure.what());
    }
}

void PointerRecording::endClicks() noexcept {
    try {
        // Under the lock, so that who reads the lists meanwhile doesn't miss the clicks.
        const MutexLock lock(mutex_);
        if (std::exchange(clicking_, false)) {
            const std::vector<CursorClickSample> made = clicks_.stop();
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
