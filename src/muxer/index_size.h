// How much room a file's index needs.
#pragma once

#include <cstdint>

namespace pelora {

// At the most, for so many packets: of each its part of stts (8 bytes), ctts (8), stss (4), stsz
// (4), stsc (12) and co64 (8), and what the index holds beside.
constexpr int64_t indexBytesOf(int64_t packets) {
    constexpr int64_t kBytesPerPacket = 48;
    constexpr int64_t kBytesBeside = 8192;
    return kBytesBeside + packets * kBytesPerPacket;
}

}  // namespace pelora
