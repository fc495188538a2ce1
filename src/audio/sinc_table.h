// Values between the samples of a sound.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace pelora {

// Weights of a windowed sinc over 32 samples, for sounds that are read a little faster or slower
// than they were heard. At a whole place the sample itself has all the weight. Any thread.
class SincTable {
  public:
    static constexpr size_t kTaps = 32;
    static constexpr size_t kBefore = 15;  // samples that are needed before a place
    static constexpr size_t kAfter = 16;   // and behind it
    using Weights = std::array<float, kTaps>;

    // The one table, made when it is asked for first.
    static const SincTable& instance();

    // For a place that is `phase` (from 0 to below 1) behind a sample, the 16th of the 32.
    Weights weightsAt(double phase) const;
    // The sum of 32 samples from `first` on, each times its weight.
    static float valueOf(const Weights& weights, const float* first);

  private:
    static constexpr size_t kPhases = 256;

    SincTable();

    std::vector<Weights> rows_;  // one for each phase, and one for the next whole place
};

}  // namespace pelora
