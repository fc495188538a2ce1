#include "wayland/pointer_recording.h"

#include <gtest/gtest.h>
#include <set>
#include <utility>
#include <vector>

namespace pelora {
namespace {

std::vector<std::pair<double, double>> places(const PointerRecording& pointer) {
    std::vector<std::pair<double, double>> found;
    for (const CursorMovementSample& sample : pointer.lists().movement) {
        found.emplace_back(sample.x, sample.y);
    }
    return found;
}

using Places = std::vector<std::pair<double, double>>;

TEST(PointerRecording, KeepsEachPositionInItsOrder) {
    PointerRecording pointer;
    Places added;
    for (int i = 0; i < 1000; ++i) {
        pointer.add({true, static_cast<double>(i % 7), static_cast<double>(i)});
        added.emplace_back(i % 7, i);
    }
    EXPECT_EQ(places(pointer), added);
}

TEST(PointerRecording, KeepsEqualPositionsOfAMillisecondOnce) {
    PointerRecording pointer;
    for (int i = 0; i < 100000; ++i) {
        pointer.add({true, 3, 4});
    }
    std::set<double> times;
    const auto movement = pointer.lists().movement;
    for (const CursorMovementSample& sample : movement) {
        EXPECT_TRUE(times.insert(sample.timestamp).second);
        EXPECT_EQ(sample.state, 0);
    }
    EXPECT_GE(movement.size(), 1u);
    // There and back within a millisecond are three places.
    pointer.exchange({});
    pointer.add({true, 1, 1});
    pointer.add({true, 2, 1});
    pointer.add({true, 1, 1});
    EXPECT_EQ(places(pointer), (Places{{1, 1}, {2, 1}, {1, 1}}));
}

TEST(PointerRecording, BeginsAnewWithTheLastPosition) {
    PointerRecording pointer;
    pointer.restart();
    EXPECT_EQ(places(pointer), Places());
    pointer.add({true, 1, 2});
    pointer.add({true, 3, 4});
    pointer.restart();
    EXPECT_EQ(places(pointer), (Places{{3, 4}}));
}

TEST(PointerRecording, GivesItsListsInExchange) {
    PointerRecording pointer;
    pointer.add({true, 1, 2});
    CursorDataRecord before = pointer.exchange({});
    EXPECT_EQ(places(pointer), Places());
    // Another recording's pointer isn't where this one's was.
    pointer.restart();
    EXPECT_EQ(places(pointer), Places());
    pointer.exchange(std::move(before));
    EXPECT_EQ(places(pointer), (Places{{1, 2}}));
}

TEST(PointerRecording, EndsClicksThatNeverBegan) {
    PointerRecording pointer;
    pointer.endClicks();
    pointer.beginClicks();
    pointer.endClicks();
    pointer.endClicks();
    EXPECT_TRUE(pointer.lists().clicks.empty());
}

}  // namespace
}  // namespace pelora
