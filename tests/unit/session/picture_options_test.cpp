#include "session/picture_options.h"

#include <gtest/gtest.h>
#include <limits>

#include "rig/expect_message.h"

namespace pelora {
namespace {

TEST(Area, MayFillTheSource) {
    requireAreaInside({0, 0, 640, 480}, 640, 480);
    requireAreaInside({639, 479, 1, 1}, 640, 480);
    EXPECT_TRUE(areaLiesInside({10, 20, 630, 460}, 640, 480));
}

TEST(Area, OutsideOfTheSourceIsRefusedInTheseWords) {
    EXPECT_EQ(rig::messageOf([] {
                  requireAreaInside({10, 20, 631, 460}, 640, 480);
              }),
              "startRecording options: area 631x460 at 10,20 lies outside of the source, which is "
              "640x480");
    constexpr int32_t kMost = std::numeric_limits<int32_t>::max();
    for (const CaptureArea& area :
         {CaptureArea{640, 0, 1, 1}, CaptureArea{0, 480, 1, 1}, CaptureArea{0, 1, 640, 480},
          CaptureArea{kMost, 0, kMost, 1}, CaptureArea{0, kMost, 1, kMost},
          CaptureArea{-1, 0, 5, 5}, CaptureArea{0, -1, 5, 5}}) {
        EXPECT_FALSE(areaLiesInside(area, 640, 480));
    }
}

TEST(PictureOptions, AreThoseOfTheRecording) {
    RecordingOptions options;
    EXPECT_FALSE(pictureOptionsOf(options).pointer);
    EXPECT_FALSE(pictureOptionsOf(options).area);
    options.cursor = true;
    options.area = CaptureArea{1, 2, 3, 4};
    EXPECT_TRUE(pictureOptionsOf(options).pointer);
    EXPECT_EQ(pictureOptionsOf(options).area->height, 4);
}

}  // namespace
}  // namespace pelora
