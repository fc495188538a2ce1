// When black pictures end a recording.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace pelora {

// Counts black frames in a row and throws "X11 capture returned black frames ..." at the third;
// any other frame resets the count.
void validateCaptureNotBlack(const std::vector<uint8_t>& rgb,
                             int& consecutiveBlackFrames,
                             bool viaComposite);

// The judge of one recording's pictures. Lives on the capture thread.
//
// A part of a source may well be black for as long as it likes, and says nothing about whether the
// desktop can be read: where only a part is recorded and is black, the whole source is looked at in
// its place, once a second.
class BlackFrameJudge {
  public:
    // Fills its argument with a picture of the whole source.
    using GrabWhole = std::function<void(std::vector<uint8_t>& rgb)>;

    // Forgets the pictures so far. Without `grabWhole` the recorded pictures are the whole source.
    void begin(GrabWhole grabWhole = nullptr);
    // Throws what validateCaptureNotBlack() throws. What the grab of the whole source throws is
    // only logged: the recording does without it.
    void validate(const std::vector<uint8_t>& rgb, bool viaComposite);

  private:
    GrabWhole grabWhole_;
    std::vector<uint8_t> whole_;
    int consecutiveBlackFrames_ = 0;
    std::optional<int64_t> lookedNs_;  // when the whole source was seen to be readable
};

}  // namespace pelora
