#include <gtest/gtest.h>
#include <climits>
#include <utility>

#include "recording/frame_source.h"
#include "rig/expect_message.h"

namespace pelora {
namespace {

using Dimensions = std::pair<int, int>;

Dimensions apply(int nativeWidth, int nativeHeight, int targetWidth) {
    int width = -1;
    int height = -1;
    applyEvenScaledCaptureDimensions(nativeWidth, nativeHeight, targetWidth, width, height);
    return {width, height};
}

std::string refusal(int nativeWidth, int nativeHeight, int targetWidth) {
    return rig::messageOf([&] { apply(nativeWidth, nativeHeight, targetWidth); });
}

TEST(CaptureDimensions, ScalesDownToTheTargetWidth) {
    EXPECT_EQ(apply(1920, 1080, 1280), Dimensions(1280, 720));
    EXPECT_EQ(apply(2560, 1440, 1280), Dimensions(1280, 720));
}

TEST(CaptureDimensions, NeverScalesUp) {
    EXPECT_EQ(apply(1920, 1080, 1920), Dimensions(1920, 1080));
    EXPECT_EQ(apply(1920, 1080, 4000), Dimensions(1920, 1080));
}

TEST(CaptureDimensions, TruncatesTheHeightInsteadOfRoundingIt) {
    // 768 * 1000 / 1366 is 562.2; 1079 * 1280 / 1920 is 719.3, and then even.
    EXPECT_EQ(apply(1366, 768, 1000), Dimensions(1000, 562));
    EXPECT_EQ(apply(1920, 1079, 1280), Dimensions(1280, 718));
}

TEST(CaptureDimensions, MakesOddNativeSizesEvenByRoundingDown) {
    EXPECT_EQ(apply(1001, 601, 2000), Dimensions(1000, 600));
    EXPECT_EQ(apply(2, 2, 2), Dimensions(2, 2));
    EXPECT_EQ(apply(3, 3, 9), Dimensions(2, 2));
}

TEST(CaptureDimensions, TakesTheHeightFromTheTargetWidthBeforeThatIsMadeEven) {
    EXPECT_EQ(apply(1280, 720, 1279), Dimensions(1278, 718));
}

TEST(CaptureDimensions, RefusesArgumentsBelowOneInOrder) {
    EXPECT_EQ(refusal(0, 0, 0), "applyEvenScaledCaptureDimensions requires nativeWidth > 0");
    EXPECT_EQ(refusal(-1, 5, 5), "applyEvenScaledCaptureDimensions requires nativeWidth > 0");
    EXPECT_EQ(refusal(5, 0, 0), "applyEvenScaledCaptureDimensions requires nativeHeight > 0");
    EXPECT_EQ(refusal(5, 5, 0), "applyEvenScaledCaptureDimensions requires targetWidth > 0");
    EXPECT_EQ(refusal(5, 5, -7), "applyEvenScaledCaptureDimensions requires targetWidth > 0");
}

TEST(CaptureDimensions, RefusesAHeightThatVanishesByScaling) {
    EXPECT_EQ(refusal(4000, 1, 2),
              "applyEvenScaledCaptureDimensions computed invalid capture height");
}

TEST(CaptureDimensions, RefusesSidesThatVanishByMakingThemEven) {
    EXPECT_EQ(refusal(3, 1, 5),
              "applyEvenScaledCaptureDimensions capture height must be even for H.264");
    EXPECT_EQ(refusal(1, 100, 5),
              "applyEvenScaledCaptureDimensions capture width must be even for H.264");
    EXPECT_EQ(refusal(1, 1, 1),
              "applyEvenScaledCaptureDimensions capture width must be even for H.264");
}

TEST(CaptureDimensions, LeavesZeroBehindARefusedWidth) {
    int width = -1;
    int height = -1;
    rig::messageOf([&] { applyEvenScaledCaptureDimensions(1, 100, 5, width, height); });
    EXPECT_EQ(width, 0);
}

TEST(CaptureDimensions, KeepsTheProductInThirtyTwoBits) {
    // 46,340 * 46,340 still fits; 65,536 * 32,768 is 2^31 and wraps to a negative height.
    EXPECT_EQ(apply(46341, 46340, 46340), Dimensions(46340, 46338));
    EXPECT_EQ(refusal(65537, 65536, 32768),
              "applyEvenScaledCaptureDimensions computed invalid capture height");
    EXPECT_EQ(refusal(INT_MAX, INT_MAX, INT_MAX - 1),
              "applyEvenScaledCaptureDimensions computed invalid capture height");
}

class NeverPrepared : public IScreenFrameSource {
  public:
    std::pair<int, int> nativeResolution() const override { return {2, 2}; }
    std::pair<int, int> encodeResolution() const override { return {2, 2}; }
    void prepareCapture(int) override {}
    bool grabRgbFrame(std::vector<uint8_t>&, int&, int&, int&) override { return false; }
    void releaseCapture() override {}
};

TEST(FrameSource, KnowsNoCursorByDefault) {
    NeverPrepared source;
    const CursorPositionSample sample = source.pollCursorPosition();
    EXPECT_FALSE(sample.valid);
    EXPECT_EQ(sample.x, 0);
    EXPECT_EQ(sample.y, 0);
}

}  // namespace
}  // namespace pelora
