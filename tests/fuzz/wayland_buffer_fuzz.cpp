// Hostile buffers of a portal stream: any chunk over any memory, and any cursor metadata.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wayland/cursor_meta.h"
#include "wayland/frame_converter.h"

namespace {

struct Header {
    uint32_t offsetBytes;
    int32_t strideBytes;
    int32_t width;
    int32_t height;
    uint32_t videoFormat;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Header header{};
    if (size < sizeof header) {
        return 0;
    }
    std::memcpy(&header, data, sizeof header);
    // On the heap at its exact size, so that a read beyond is seen.
    const std::vector<uint8_t> memory(data + sizeof header, data + size);
    const pelora::VideoPlane plane{memory.data(), memory.size(), header.offsetBytes,
                                   header.strideBytes};
    // A stride of 0 makes large pictures out of little memory: keep them affordable.
    const int width = header.width % 4096;
    const int height = header.height % 4096;
    const uint32_t format = header.videoFormat % 20;
    std::vector<uint8_t> rgb;
    const bool converted = pelora::convertVideoPlane(plane, width, height, format, rgb);
    if (converted && rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
        std::abort();
    }
    if (!converted && !rgb.empty()) {
        std::abort();
    }
    // The sizes as they came, without the picture's cost.
    pelora::planeHoldsPicture(plane, header.width, header.height, header.videoFormat);
    pelora::parseCursorMeta(memory.data(), memory.size());
    if (const auto shape = pelora::parseCursorShape(memory.data(), memory.size())) {
        if (shape->argb.size() !=
            static_cast<size_t>(shape->width) * static_cast<size_t>(shape->height)) {
            std::abort();
        }
    }
    return 0;
}
