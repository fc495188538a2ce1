#include "camera/picture_moment.h"

#include <gtest/gtest.h>

namespace pelora {
namespace {

constexpr int64_t kNow = 5'000'000'000;
constexpr int64_t kMs = 1000;

TEST(PictureMoment, IsWhatTheDriverSays) {
    EXPECT_EQ(pictureMomentUs(kNow - 40 * kMs, kNow, true), kNow - 40 * kMs);
    EXPECT_EQ(pictureMomentUs(kNow - 40 * kMs, kNow, false), kNow - 40 * kMs);
    EXPECT_EQ(pictureMomentUs(kNow, kNow, true), kNow);
    // A little ahead: from a clock of the camera's.
    EXPECT_EQ(pictureMomentUs(kNow + 5 * kMs, kNow, true), kNow + 5 * kMs);
}

TEST(PictureMoment, IsNowWhereTheDriverKnowsNone) {
    EXPECT_EQ(pictureMomentUs({}, kNow, true), kNow);
    EXPECT_EQ(pictureMomentUs({}, kNow, false), kNow);
}

TEST(PictureMoment, MayBeLongAgoOfAPictureThatLayInItsBuffer) {
    EXPECT_EQ(pictureMomentUs(kNow - 19'000 * kMs, kNow, false), kNow - 19'000 * kMs);
    EXPECT_EQ(pictureMomentUs(kNow - 21'000 * kMs, kNow, false), kNow);
}

TEST(PictureMoment, IsNowWhereAPictureThatJustCameIsSaidToBeSecondsOld) {
    EXPECT_EQ(pictureMomentUs(kNow - 900 * kMs, kNow, true), kNow - 900 * kMs);
    EXPECT_EQ(pictureMomentUs(kNow - 2048 * kMs, kNow, true), kNow);
}

TEST(PictureMoment, IsNowForWhatCannotBe) {
    for (const bool waitedFor : {true, false}) {
        EXPECT_EQ(pictureMomentUs(0, kNow, waitedFor), kNow);
        EXPECT_EQ(pictureMomentUs(-kNow, kNow, waitedFor), kNow);
        EXPECT_EQ(pictureMomentUs(kNow + 200 * kMs, kNow, waitedFor), kNow);
        EXPECT_EQ(pictureMomentUs(INT64_MAX, kNow, waitedFor), kNow);
    }
}

}  // namespace
}  // namespace pelora
