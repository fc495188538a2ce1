// What a recorded tone is worth: its strength, and whether it went on without a break.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rig {

// One channel of interleaved samples.
std::vector<int16_t> channelOf(const std::vector<int16_t>& interleaved,
                               int channelCount,
                               int channel);

// The part of the signal's power that lies at `frequencyHz` (Goertzel over the whole signal with a
// Hann window, which takes in the neighbouring 3 bins); 0 for silence, close to 1 for a pure tone.
double shareOfTone(const std::vector<int16_t>& samples, double frequencyHz, int sampleRate);

// The places, in samples, where a sine of this frequency was cut, left out or silent: where three
// successive samples don't obey x[n+1] = 2 cos(w) x[n] - x[n-1] within `tolerance`. Successive
// ones count once. Silence obeys it too: longestSilence() finds that.
std::vector<size_t> breaksOfTone(const std::vector<int16_t>& samples,
                                 double frequencyHz,
                                 int sampleRate,
                                 double tolerance = 300);

// Longest run of samples whose magnitude is at most `threshold`.
size_t longestSilence(const std::vector<int16_t>& samples, int threshold = 8);

// Largest magnitude.
int peakOf(const std::vector<int16_t>& samples);

}  // namespace rig
