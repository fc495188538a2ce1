#include "audio/sinc_table.h"

#include <gtest/gtest.h>
#include <cmath>
#include <numbers>

namespace pelora {
namespace {

TEST(SincTable, GivesAWholePlaceToItsSampleAlone) {
    const SincTable::Weights weights = SincTable::instance().weightsAt(0);
    for (size_t tap = 0; tap < SincTable::kTaps; ++tap) {
        EXPECT_EQ(weights[tap], tap == SincTable::kBefore ? 1.0F : 0.0F) << tap;
    }
}

TEST(SincTable, KeepsTheLevelOfASoundThatDoesNotMove) {
    for (const double phase : {0.0, 0.001, 0.25, 0.5, 0.7654321, 0.999999}) {
        float sum = 0;
        for (const float weight : SincTable::instance().weightsAt(phase)) {
            sum += weight;
        }
        EXPECT_NEAR(sum, 1, 1e-5) << phase;
    }
}

// Up to 16 kHz of 48, which is more than what most people hear.
TEST(SincTable, FindsAToneBetweenItsSamples) {
    for (const double cycles : {0.001, 0.02, 0.1, 0.25, 1.0 / 3}) {
        for (const double phase : {0.1, 0.3337, 0.5, 0.9}) {
            SincTable::Weights samples;
            const auto tone = [&](double at) {
                return std::sin(2 * std::numbers::pi * cycles * at + 0.4);
            };
            for (size_t i = 0; i < samples.size(); ++i) {
                samples[i] = static_cast<float>(tone(static_cast<double>(i)));
            }
            const float found =
                SincTable::valueOf(SincTable::instance().weightsAt(phase), samples.data());
            EXPECT_NEAR(found, tone(static_cast<double>(SincTable::kBefore) + phase), 0.001)
                << cycles << " at " << phase;
        }
    }
}

TEST(SincTable, TakesAPlaceOutsideForTheNearestInside) {
    EXPECT_EQ(SincTable::instance().weightsAt(-1), SincTable::instance().weightsAt(0));
    const SincTable::Weights next = SincTable::instance().weightsAt(7);
    EXPECT_NEAR(next[SincTable::kBefore + 1], 1, 1e-6);
}

}  // namespace
}  // namespace pelora
