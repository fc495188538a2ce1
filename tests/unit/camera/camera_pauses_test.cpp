#include "camera/camera_pauses.h"

#include <gtest/gtest.h>

#include "camera/frame_slots.h"

namespace pelora {
namespace {

TEST(CameraPauses, LeaveMomentsAloneWhileThereIsNone) {
    CameraPauses pauses;
    EXPECT_EQ(pauses.filmTimeUs(1000), 1000);
    pauses.end(2000);
    EXPECT_EQ(pauses.filmTimeUs(3000), 3000);
}

TEST(CameraPauses, LeaveOutWhatWasTakenWithinAndTakeItsTimeFromWhatComesAfter) {
    CameraPauses pauses;
    pauses.begin(100);
    EXPECT_EQ(pauses.filmTimeUs(99), 99);  // late out of its buffer
    EXPECT_EQ(pauses.filmTimeUs(100), std::nullopt);
    EXPECT_EQ(pauses.filmTimeUs(1'000'000), std::nullopt);
    pauses.end(1'000'100);
    EXPECT_EQ(pauses.filmTimeUs(1'000'099), std::nullopt);
    EXPECT_EQ(pauses.filmTimeUs(1'000'100), 100);
    EXPECT_EQ(pauses.filmTimeUs(1'000'200), 200);
}

TEST(CameraPauses, AddUp) {
    CameraPauses pauses;
    pauses.begin(100);
    pauses.begin(150);  // it is paused
    pauses.end(200);
    pauses.end(250);  // it isn't
    pauses.begin(300);
    pauses.end(400);
    EXPECT_EQ(pauses.filmTimeUs(250), 150);
    EXPECT_EQ(pauses.filmTimeUs(300), std::nullopt);
    pauses.begin(500);
    pauses.end(1000);
    EXPECT_EQ(pauses.filmTimeUs(450), 250);
    EXPECT_EQ(pauses.filmTimeUs(1000), 300);
    pauses.begin(1100);
    pauses.clear();
    EXPECT_EQ(pauses.filmTimeUs(1200), 1200);
}

TEST(CameraPauses, LeaveNoGapInTheFilm) {
    CameraPauses pauses;
    FrameSlots slots(30);
    std::vector<int64_t> taken;
    for (int frame = 0; frame < 300; ++frame) {
        const int64_t nowUs = 5'000'000 + frame * 33'333;
        if (frame == 100) {
            pauses.begin(nowUs - 7'000);
        }
        if (frame == 200) {
            pauses.end(nowUs - 20'000);
        }
        const auto timeUs = pauses.filmTimeUs(nowUs);
        EXPECT_EQ(timeUs.has_value(), frame < 100 || frame >= 200) << frame;
        const auto slot = timeUs ? slots.slotAt(*timeUs) : std::nullopt;
        if (slot) {
            slots.take(*timeUs, *slot);
            taken.push_back(*slot);
        }
    }
    ASSERT_GE(taken.size(), 199U);
    for (size_t i = 1; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i], taken[i - 1] + 1);
    }
}

}  // namespace
}  // namespace pelora
