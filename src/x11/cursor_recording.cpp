#include "x11/cursor_recording.h"

#include <cerrno>
#include <ctime>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "x11/cursor_tracker.h"

namespace pelora {
namespace {

constexpr long kSampleIntervalNs = 8'000'000;

void sleepOneInterval() noexcept {
    timespec remaining{0, kSampleIntervalNs};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// Nothing may escape from the cursor thread. A failed query is passed over: the pointer may be on
// another screen for a while.
void sampleQuietly(X11CursorTracker& tracker, bool& failureLogged) noexcept {
    try {
        tracker.sample();
    } catch (const std::exception& error) {
        if (!std::exchange(failureLogged, true)) {
            linuxDebugLog(std::string("X11Backend.cursorTrackingLoop: ") + error.what());
        }
    }
}

}  // namespace

void X11CursorRecording::connect() {
    join();
    connection_ = std::make_unique<Connection>(display_);
}

void X11CursorRecording::start(std::function<bool()> isRecording) {
    try {
        thread_ = std::thread([this, recording = std::move(isRecording)] { run(recording); });
    } catch (const std::system_error&) {
        throwContractError("X11Backend.startRecording failed to start the cursor thread");
    }
}

void X11CursorRecording::interrupt() noexcept {
    if (connection_ != nullptr) {
        connection_->interruption.raise();
    }
}

void X11CursorRecording::join() {
    if (thread_.joinable()) {
        interrupt();
        thread_.join();
    }
    connection_.reset();
}

void X11CursorRecording::clear() {
    const MutexLock lock(mutex_);
    data_.movement.clear();
    data_.clicks.clear();
}

CursorDataRecord X11CursorRecording::data() {
    const MutexLock lock(mutex_);
    return data_;
}

void X11CursorRecording::run(const std::function<bool()>& isRecording) noexcept {
    try {
        X11CursorTracker tracker(connection_->display.get());
        tracker.start();
        bool failureLogged = false;
        while (isRecording()) {
            sampleQuietly(tracker, failureLogged);
            sleepOneInterval();
        }
        CursorDataRecord samples = tracker.stop();
        const MutexLock lock(mutex_);
        data_ = std::move(samples);
    } catch (const std::exception& error) {
        linuxDebugLog(std::string("X11Backend.cursorTrackingLoop: ended by ") + error.what());
    }
}

}  // namespace pelora
