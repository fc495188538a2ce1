#include "rig/tone_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace rig {
namespace {

// Squared magnitude at one frequency, given in bins of the whole length.
double powerAtBin(const std::vector<double>& windowed, double bin) {
    const double w = 2 * M_PI * bin / static_cast<double>(windowed.size());
    const double coefficient = 2 * std::cos(w);
    double previous = 0;
    double beforePrevious = 0;
    for (const double value : windowed) {
        const double current = value + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    return previous * previous + beforePrevious * beforePrevious -
           coefficient * previous * beforePrevious;
}

}  // namespace

std::vector<int16_t> channelOf(const std::vector<int16_t>& interleaved,
                               int channelCount,
                               int channel) {
    std::vector<int16_t> result;
    const auto step = static_cast<size_t>(channelCount);
    result.reserve(interleaved.size() / step);
    for (size_t i = static_cast<size_t>(channel); i < interleaved.size(); i += step) {
        result.push_back(interleaved[i]);
    }
    return result;
}

double shareOfTone(const std::vector<int16_t>& samples, double frequencyHz, int sampleRate) {
    if (samples.empty()) {
        return 0;
    }
    const auto length = static_cast<double>(samples.size());
    std::vector<double> windowed;
    windowed.reserve(samples.size());
    double total = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double window = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / length);
        windowed.push_back(samples[i] * window);
        total += windowed.back() * windowed.back();
    }
    if (total <= 0) {
        return 0;
    }
    // The whole bins around the tone; by Parseval the sum over all bins is length * total.
    const double centre = std::round(frequencyHz * length / sampleRate);
    double near = 0;
    for (int offset = -2; offset <= 2; ++offset) {
        near += powerAtBin(windowed, centre + offset);
    }
    return 2 * near / (length * total);
}

std::vector<size_t> breaksOfTone(const std::vector<int16_t>& samples,
                                 double frequencyHz,
                                 int sampleRate,
                                 double tolerance) {
    constexpr size_t kSameBreak = 64;
    const double coefficient = 2 * std::cos(2 * M_PI * frequencyHz / sampleRate);
    std::vector<size_t> breaks;
    size_t last = 0;
    for (size_t i = 1; i + 1 < samples.size(); ++i) {
        const double residual = samples[i + 1] - coefficient * samples[i] + samples[i - 1];
        if (std::fabs(residual) <= tolerance) {
            continue;
        }
        if (breaks.empty() || i - last > kSameBreak) {
            breaks.push_back(i);
        }
        last = i;
    }
    return breaks;
}

size_t longestSilence(const std::vector<int16_t>& samples, int threshold) {
    size_t longest = 0;
    size_t current = 0;
    for (const int16_t sample : samples) {
        current = std::abs(sample) <= threshold ? current + 1 : 0;
        longest = std::max(longest, current);
    }
    return longest;
}

int peakOf(const std::vector<int16_t>& samples) {
    int peak = 0;
    for (const int16_t sample : samples) {
        peak = std::max(peak, std::abs(sample));
    }
    return peak;
}

}  // namespace rig
