#include "audio/sinc_table.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pelora {
namespace {

// Sums that the compiler may gather side by side.
constexpr size_t kLanes = 8;

// A sinc within a Blackman window of 32 samples.
double weightAt(double distance) {
    constexpr double kHalf = SincTable::kTaps / 2.0;
    constexpr double kPi = std::numbers::pi;
    if (std::fabs(distance) >= kHalf) {
        return 0;
    }
    if (distance == 0) {
        return 1;
    }
    const double turn = kPi * distance / kHalf;
    const double window = 0.42 + 0.5 * std::cos(turn) + 0.08 * std::cos(2 * turn);
    return window * std::sin(kPi * distance) / (kPi * distance);
}

}  // namespace

const SincTable& SincTable::instance() {
    static const SincTable table;
    return table;
}

SincTable::SincTable() : rows_(kPhases + 1) {
    for (size_t phase = 0; phase <= kPhases; ++phase) {
        Weights& row = rows_[phase];
        double sum = 0;
        std::array<double, kTaps> exact{};
        for (size_t tap = 0; tap < kTaps; ++tap) {
            // A whole place is told apart, so that rounding leaves no trace of its neighbours.
            const bool whole = phase % kPhases == 0;
            const size_t middle = kBefore + phase / kPhases;
            exact[tap] = whole ? (tap == middle ? 1.0 : 0.0)
                               : weightAt(static_cast<double>(tap) - static_cast<double>(kBefore) -
                                          static_cast<double>(phase) / kPhases);
            sum += exact[tap];
        }
        // A sound that doesn't move keeps its level at every phase.
        std::transform(exact.begin(), exact.end(), row.begin(),
                       [sum](double weight) { return static_cast<float>(weight / sum); });
    }
}

SincTable::Weights SincTable::weightsAt(double phase) const {
    const double place = std::clamp(phase, 0.0, 1.0) * static_cast<double>(kPhases);
    const size_t row = std::min(static_cast<size_t>(place), kPhases - 1);
    const auto part = static_cast<float>(place - static_cast<double>(row));
    const Weights& from = rows_[row];
    const Weights& to = rows_[row + 1];
    Weights weights;
    for (size_t tap = 0; tap < kTaps; ++tap) {
        weights[tap] = from[tap] + part * (to[tap] - from[tap]);
    }
    return weights;
}

float SincTable::valueOf(const Weights& weights, const float* first) {
    std::array<float, kLanes> sums{};
    for (size_t tap = 0; tap < kTaps; tap += kLanes) {
        for (size_t lane = 0; lane < kLanes; ++lane) {
            sums[lane] += weights[tap + lane] * first[tap + lane];
        }
    }
    float all = 0;
    for (const float sum : sums) {
        all += sum;
    }
    return all;
}

}  // namespace pelora
