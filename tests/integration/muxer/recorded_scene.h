// A recording that tests cut short: moving pictures and a tone, made as they come.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "muxer/mp4_muxer.h"
#include "rig/media_file.h"

namespace pelora {

// Pictures with a noisy part, so that a file grows as fast as a test wants, and sound.
class RecordedScene {
  public:
    static constexpr int kFps = 30;
    static constexpr int kRate = 48000;

    RecordedScene(const std::string& path, int width, int height, bool sound, int noisyRows)
        : width_(width), sound_(sound), noisyRows_(noisyRows) {
        rgb_.resize(size_t{3} * static_cast<size_t>(width * height));
        pcm_.resize(size_t{2} * kRate / kFps);
        muxer_.open(path, width, height, kFps, sound ? kRate : 0, sound ? 2 : 0);
    }

    // One picture and its sound.
    void write() {
        for (size_t i = 0; i < rgb_.size(); ++i) {
            const size_t row = i / (size_t{3} * static_cast<size_t>(width_));
            if (row < static_cast<size_t>(noisyRows_)) {
                seed_ = seed_ * 1664525 + 1013904223;
                rgb_[i] = static_cast<uint8_t>(seed_ >> 24);
            } else {
                rgb_[i] = static_cast<uint8_t>(64 + (i + row + static_cast<size_t>(number_)) % 96);
            }
        }
        muxer_.writeVideoFrameRgb24(rgb_.data(), 3 * width_);
        ++number_;
        if (sound_) {
            for (size_t i = 0; i < pcm_.size(); ++i, ++sample_) {
                pcm_[i] =
                    static_cast<int16_t>(8000 * std::sin(0.06 * static_cast<double>(sample_ / 2)));
            }
            muxer_.writeAudioFrameInterleavedS16(pcm_.data(), static_cast<int>(pcm_.size() / 2), 2,
                                                 kRate);
        }
    }

    int written() const { return number_; }
    Mp4Muxer& muxer() { return muxer_; }

  private:
    int width_;
    bool sound_;
    int noisyRows_;
    std::vector<uint8_t> rgb_;
    std::vector<int16_t> pcm_;
    uint32_t seed_ = 1;
    int64_t sample_ = 0;
    int number_ = 0;
    Mp4Muxer muxer_;
};

// Decodes all of a file, sound and picture, and returns how many pictures there were; throws when
// the decoder has anything to say.
inline int decodedPictures(const std::string& path, int width, int height, bool sound) {
    if (sound) {
        rig::decodeAudio(path);
    }
    const size_t pictureBytes = size_t{3} * static_cast<size_t>(width * height);
    return static_cast<int>(rig::decodeRgb24(path).size() / pictureBytes);
}

}  // namespace pelora
