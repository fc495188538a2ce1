#include "wayland/cursor_meta.h"

#include <gtest/gtest.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>
#include <cstring>
#include <optional>
#include <utility>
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

// The pointer with a shape of 2 x 3 pixels of these formats behind it; every byte another.
struct ShapeMeta {
    spa_meta_cursor cursor{};
    spa_meta_bitmap bitmap{};
    size_t pixelBytes = 24;

    explicit ShapeMeta(uint32_t format = SPA_VIDEO_FORMAT_RGBA) {
        cursor.id = 1;
        cursor.hotspot = {1, 2};
        cursor.bitmap_offset = sizeof cursor;
        bitmap.format = format;
        bitmap.size = {2, 3};
        bitmap.stride = 8;
        bitmap.offset = sizeof bitmap;
    }
    std::optional<PointerImage> parsed() const {
        // At its exact size, on the heap.
        std::vector<uint8_t> bytes(sizeof cursor + sizeof bitmap + pixelBytes);
        for (size_t i = 0; i < pixelBytes; ++i) {
            bytes[sizeof cursor + sizeof bitmap + i] = static_cast<uint8_t>(i + 1);
        }
        std::memcpy(bytes.data(), &cursor, sizeof cursor);
        std::memcpy(bytes.data() + sizeof cursor, &bitmap, sizeof bitmap);
        return parseCursorShape(bytes.data(), bytes.size());
    }
};

TEST(CursorShape, IsReadInEveryFormat) {
    const std::vector<std::pair<uint32_t, uint32_t>> firstPixels = {
        {SPA_VIDEO_FORMAT_RGBA, 0x04010203}, {SPA_VIDEO_FORMAT_BGRA, 0x04030201},
        {SPA_VIDEO_FORMAT_ARGB, 0x01020304}, {SPA_VIDEO_FORMAT_ABGR, 0x01040302},
        {SPA_VIDEO_FORMAT_RGBx, 0xff010203}, {SPA_VIDEO_FORMAT_BGRx, 0xff030201}};
    for (const auto& [format, first] : firstPixels) {
        const auto shape = ShapeMeta(format).parsed();
        ASSERT_TRUE(shape) << format;
        EXPECT_EQ(shape->width, 2);
        EXPECT_EQ(shape->height, 3);
        EXPECT_EQ(shape->hotX, 1);
        EXPECT_EQ(shape->hotY, 2);
        ASSERT_EQ(shape->argb.size(), 6u);
        EXPECT_EQ(shape->argb[0], first) << format;
    }
    EXPECT_EQ(ShapeMeta().parsed()->argb[5], 0x18151617u);
}

TEST(CursorShape, MayHaveRowsWithPadding) {
    ShapeMeta meta;
    meta.bitmap.stride = 11;
    meta.pixelBytes = 2 * 11 + 8;
    EXPECT_EQ(meta.parsed()->argb[2], 0x0f0c0d0eu);
}

TEST(CursorShape, WithoutPixelsIsThatOfAHiddenPointer) {
    ShapeMeta meta;
    meta.bitmap.offset = 0;
    ASSERT_TRUE(meta.parsed());
    EXPECT_EQ(meta.parsed()->width, 0);
    meta = ShapeMeta();
    meta.bitmap.size = {0, 3};
    EXPECT_EQ(meta.parsed()->argb.size(), 0u);
}

TEST(CursorShape, StaysWhereNothingNewIsSaid) {
    ShapeMeta meta;
    meta.cursor.bitmap_offset = 0;
    EXPECT_FALSE(meta.parsed());
    meta = ShapeMeta();
    meta.bitmap.format = 0;
    EXPECT_FALSE(meta.parsed());
    EXPECT_FALSE(parseCursorShape(nullptr, 100));
}

TEST(CursorShape, IsNothingWhereItLiesOutsideOfItsMemory) {
    const auto refused = [](const auto& change) {
        ShapeMeta meta;
        change(meta);
        return !meta.parsed();
    };
    EXPECT_TRUE(refused([](ShapeMeta& meta) { meta.pixelBytes = 23; }));
    EXPECT_TRUE(refused([](ShapeMeta& meta) { meta.cursor.bitmap_offset = 27; }));
    EXPECT_TRUE(refused([](ShapeMeta& meta) { meta.cursor.bitmap_offset = 0xffffffff; }));
    EXPECT_TRUE(refused([](ShapeMeta& meta) { meta.cursor.bitmap_offset += 25; }));
    EXPECT_TRUE(refused([](ShapeMeta& meta) { meta.bitmap.offset = 19; }));
    EXPECT_TRUE(refused([](ShapeMeta& meta) { meta.bitmap.offset = 0xffffffff; }));
    EXPECT_TRUE(refused([](ShapeMeta& meta) { meta.bitmap.stride = 7; }));
    EXPECT_TRUE(refused([](ShapeMeta& meta) { meta.bitmap.stride = -8; }));
    EXPECT_TRUE(refused([](ShapeMeta& meta) { meta.bitmap.stride = 0x7fffffff; }));
    EXPECT_TRUE(refused([](ShapeMeta& meta) { meta.bitmap.size = {3, 3}; }));
    EXPECT_TRUE(refused([](ShapeMeta& meta) { meta.bitmap.size = {0xffffffff, 0xffffffff}; }));
    EXPECT_TRUE(refused([](ShapeMeta& meta) { meta.bitmap.size = {1025, 1}; }));
    EXPECT_TRUE(refused([](ShapeMeta& meta) { meta.bitmap.format = SPA_VIDEO_FORMAT_RGB; }));
    for (size_t size = 0; size < sizeof(spa_meta_cursor); ++size) {
        const std::vector<uint8_t> bytes(size);
        EXPECT_FALSE(parseCursorShape(bytes.data(), bytes.size()));
    }
}

}  // namespace
}  // namespace pelora
