#include "wayland/cursor_meta.h"

#include <spa/buffer/meta.h>
#include <cstring>

namespace pelora {

static_assert(sizeof(spa_meta_cursor) == 28);

CursorMeta parseCursorMeta(const void* data, size_t sizeBytes) {
    CursorMeta result;
    if (data == nullptr || sizeBytes < sizeof(spa_meta_cursor)) {
        return result;
    }
    spa_meta_cursor header;
    std::memcpy(&header, data, sizeof header);
    result.dataOk = true;
    result.id = header.id;
    result.x = header.position.x;
    result.y = header.position.y;
    return result;
}

}  // namespace pelora
