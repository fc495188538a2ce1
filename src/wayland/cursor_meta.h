// The pointer's position, as it travels beside the pictures of a portal stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelora {

// What a buffer says of the pointer. The shape's hotspot and bitmap are of no interest here.
struct CursorMeta {
    bool dataOk = false;  // there was a whole header; the other values mean nothing without
    uint32_t id = 0;      // 0: no pointer in this buffer
    int32_t x = 0;        // stream pixels
    int32_t y = 0;
};

// Reads `sizeBytes` bytes of SPA cursor metadata, which may be null or too small. The memory may
// change meanwhile: it is shared with the compositor. Pure.
CursorMeta parseCursorMeta(const void* data, size_t sizeBytes);

}  // namespace pelora
