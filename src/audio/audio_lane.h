// One device's sound on its way into a mix: what waits, and where it belongs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelora {

// A pure calculation: no clock, no device. One thread. Places are counted in frames of the mix from
// the one that is mixed next on, whose time the caller knows.
//
// A lane that isn't placed is silent. Once placed, its sound goes on without a seam: devices have
// clocks of their own, so the lane that leads is read frame by frame, and the mix's time follows
// it, while each other is read a little faster or slower (by 1/200 at most, nobody hears it) than
// it came. What is off by more than clocks can explain was lost, or came twice: it is mended at
// once, by silence or by leaving something out.
class AudioLane {
  public:
    // `gainDb` in decibels; 0 leaves each sample as it is.
    AudioLane(int sampleRate, int channelCount, double gainDb);

    // What was delivered, interleaved, and when the newest frame of it was heard (nanoseconds of
    // any one clock).
    void append(const int16_t* interleaved, int64_t frames, int64_t newestHeardNs);
    int64_t newestHeardNs() const { return newestHeardNs_; }
    int64_t queuedFrames() const;

    // Whether the times of the deliveries agree with what was delivered, so that it can be placed:
    // a time that is read while a portion is under way is off by that portion. The fifth delivery
    // is believed in any case.
    bool settled() const { return settled_; }
    // When the frame that was the newest then was heard.
    int64_t settledNs() const { return settledNs_; }
    bool placed() const { return placed_; }
    // Lays the end of the queue there.
    void place(double end);
    // After a delivery: the end of the queue belongs there. `leads`: nothing is done about the
    // clock's drift, but returned by how many frames the mix's time should come earlier.
    double compare(double end, bool leads);
    // Forgets all but the level, and is silent until it is placed again.
    void leave();

    // How many frames can be mixed now.
    int64_t readyFrames() const;
    // Adds so many, at most readyFrames(), to the interleaved sums.
    void mixInto(float* sums, int64_t frames);
    // Frames that were lost, or left out, since construction.
    int64_t lostFrames() const { return lostFrames_; }

  private:
    void settle();
    void correct(double error);
    double readFaster(double error, bool leads);
    int64_t playable() const;
    void play(float* sums, int64_t frames);
    void playBetween(float* sums, int64_t frames);
    void skip(int64_t frames);
    void leaveQueue(int64_t frames);
    double framesIn(int64_t ns) const;

    const int sampleRate_;
    const float factor_;
    // One for each channel, with SincTable::kBefore frames before the one that is played next.
    std::vector<std::vector<float>> planes_;
    size_t next_ = 0;
    double phase_ = 0;  // how far behind that frame the next value lies
    double step_ = 1;   // frames of the queue for one of the mix

    bool placed_ = false;
    bool settled_ = false;
    int deliveries_ = 0;  // since it isn't placed
    int64_t received_ = 0;
    int64_t lastOffsetNs_ = 0;
    int64_t newestHeardNs_ = 0;
    int64_t settledNs_ = 0;

    // As in the queue: `gap_` silent frames behind the first `gapAfter_`; or without the first
    // `excess_` frames, which haven't come yet.
    int64_t gap_ = 0;
    int64_t gapAfter_ = 0;
    int64_t excess_ = 0;
    double smoothError_ = 0;  // by how many frames the queue's end lies too late
    int suspicions_ = 0;      // successive deliveries that were far off
    int64_t suspectAfter_ = 0;
    int64_t lostFrames_ = 0;
};

}  // namespace pelora
