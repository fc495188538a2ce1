// Calls of libc that fail when a test says so: the linker leads the muxer's own calls here
// (--wrap), so that disks can be full and broken where the test machine's aren't.
#pragma once

#include <atomic>
#include <cstdint>

namespace rig {

struct FailingCalls {
    std::atomic<int> closeError{0};  // of regular files; the descriptor is closed all the same
    std::atomic<int> reserveError{0};
    std::atomic<int> syncError{0};
    std::atomic<int> statvfsError{0};
    // pwrite() writes this many bytes more and then fails with ENOSPC; -1: never.
    std::atomic<int64_t> bytesUntilFull{-1};
    std::atomic<int> syncs{0};               // counted
    std::atomic<int> syncsBeforeFolder{-1};  // of data, when the folder was synced; -1: not yet
    std::atomic<bool> syncWaits{false};      // until this is false again
};

FailingCalls& failingCalls();
// All calls succeed again.
void resetFailingCalls();

}  // namespace rig
