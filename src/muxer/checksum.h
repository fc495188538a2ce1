// The checksum of the journal and of the packets it names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelora {

// Not 0, so that zeros don't prove themselves.
constexpr uint32_t kChecksumStart = 0xFFFFFFFF;

// CRC-32 (IEEE, reflected) by libavutil, continued from `before`. Any thread.
uint32_t checksumOf(const uint8_t* data, size_t sizeBytes, uint32_t before = kChecksumStart);

}  // namespace pelora
