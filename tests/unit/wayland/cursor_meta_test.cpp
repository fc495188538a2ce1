#include "wayland/cursor_meta.h"

#include <gtest/gtest.h>
#include <spa/buffer/meta.h>
#include <cstring>
#include <vector>

namespace pelora {
namespace {

// Exactly `sizeBytes` on the heap, so that a read beyond is seen by the address sanitizer.
std::vector<uint8_t> metaBytes(size_t sizeBytes, uint32_t id, int32_t x, int32_t y) {
    spa_meta_cursor cursor{};
    cursor.id = id;
    cursor.position = {x, y};
    cursor.hotspot = {3, 4};
    cursor.bitmap_offset = 0xffffffff;
    std::vector<uint8_t> bytes(sizeBytes);
    if (sizeBytes > 0) {
        std::memcpy(bytes.data(), &cursor, std::min(sizeBytes, sizeof cursor));
    }
    return bytes;
}

TEST(CursorMeta, GivesIdAndPosition) {
    const auto bytes = metaBytes(sizeof(spa_meta_cursor), 1, 640, -3);
    const CursorMeta cursor = parseCursorMeta(bytes.data(), bytes.size());
    EXPECT_TRUE(cursor.dataOk);
    EXPECT_EQ(cursor.id, 1u);
    EXPECT_EQ(cursor.x, 640);
    EXPECT_EQ(cursor.y, -3);
}

TEST(CursorMeta, NeedsAWholeHeader) {
    for (size_t size = 0; size < sizeof(spa_meta_cursor); ++size) {
        const auto bytes = metaBytes(size, 1, 640, 480);
        EXPECT_FALSE(parseCursorMeta(bytes.data(), bytes.size()).dataOk) << size;
    }
    EXPECT_FALSE(parseCursorMeta(nullptr, 100).dataOk);
}

TEST(CursorMeta, IgnoresAShapeThatPointsAnywhere) {
    const auto bytes = metaBytes(sizeof(spa_meta_cursor) + 20, 7, 1, 2);
    EXPECT_EQ(parseCursorMeta(bytes.data(), bytes.size()).id, 7u);
}

}  // namespace
}  // namespace pelora
