// The pointer, as it travels beside the pictures of a portal stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "pixels/pointer.h"

namespace pelora {

// What a buffer says of the pointer's place.
struct CursorMeta {
    bool dataOk = false;  // there was a whole header; the other values mean nothing without
    uint32_t id = 0;      // 0: no pointer in this buffer
    int32_t x = 0;        // of the hot spot, in stream pixels
    int32_t y = 0;
};

// Reads `sizeBytes` bytes of SPA cursor metadata, which may be null or too small. The memory may
// change meanwhile: it is shared with the compositor. Pure.
CursorMeta parseCursorMeta(const void* data, size_t sizeBytes);

// The pointer's shape, if this metadata brings one: compositors send it with its changes alone. One
// without pixels is a hidden pointer's. Nothing for what is no whole picture of up to 1024 x 1024
// pixels inside of the metadata, in one of the formats of 32 bits; their colours are multiplied by
// alpha already. Pure.
std::optional<PointerImage> parseCursorShape(const void* data, size_t sizeBytes);

}  // namespace pelora
