// What a host that is about to be killed and its test share: a file that both map.
#pragma once

#include <atomic>
#include <cstdint>

namespace pelora {

// Times of CLOCK_MONOTONIC, in nanoseconds; 0: not yet.
struct HostProgress {
    std::atomic<int64_t> firstPictureNs;
    std::atomic<int> pictures;     // taken by the host
    std::atomic<int64_t> flashNs;  // when the test wants the next one, with the device's beep
};

inline constexpr int kHostWidth = 1920;
inline constexpr int kHostHeight = 1080;
inline constexpr int kHostFps = 30;
// Of the picture's upper left corner: it is bright while it flashes, and dark else.
inline constexpr int kFlashSide = 128;
inline constexpr int64_t kFlashNs = 100'000'000;

}  // namespace pelora
