// When each picture is due, and which sound lies beside it.
#pragma once

#include <cstdint>

#include "recording/recording_statistics.h"
#include "session/recording_options.h"

namespace pelora {

// What is to be done next with the sound.
struct SoundStep {
    enum class Kind {
        kNothing,
        kTake,     // so many of the frames that are queued go into the file
        kSilence,  // so many silent ones
        kDrop,     // so many of the queued ones go nowhere
    };
    Kind kind = Kind::kNothing;
    int64_t frames = 0;
};

// A pure calculation: no clock, no thread, no device. All times are nanoseconds of one clock that
// the caller reads; sound is counted in frames (one value for each channel).
//
// Without sound a picture is due 1000 / fps whole milliseconds after the one before (with
// Overload::Skip, which promises life's length, a whole 1 / fps of a second). Beside sound it is
// due when the sound device has heard rate / fps frames more: the schedule runs at the nominal pace
// and is steered, by at most a fiftieth, so that it stays with the device's clock. Nobody waits for
// the device, whose sound comes in portions: a slice of it is written when it has come, which is
// after its picture.
//
// Picture n of the file shows what happened in the interval before it was taken, half an interval
// ago on average. So what is heard while it is taken lies half a slice behind the slice's
// beginning.
class FramePacer {
  public:
    // `audioRate` in hertz; 0: no sound.
    FramePacer(int fps, int audioRate, Overload overload = Overload::Late);

    // The first picture is due now.
    void begin(int64_t nowNs);
    int64_t nextDueNs() const { return dueNs_; }
    // The next picture is being taken, now: it was due. With Overload::Skip the pictures that are
    // overdue by a whole interval are left out first, though never the film's first.
    void pictureDue(int64_t nowNs);
    // It was. Where the source was stuck for longer than a machine is late, what it gave at last is
    // of now: with Overload::Skip its place is there.
    void pictureTaken(int64_t nowNs);
    // Its place in the file, in intervals from the beginning.
    int64_t pictureNumber() const { return statistics_.pictures + statistics_.skippedPictures; }
    // It is in the file, and the one after it has its time.
    void pictureWritten();
    // It is not: nobody has time for it. The one after it has its time.
    void pictureSkipped();

    // What was heard from now on is left out, as are pictures, until resume(); then the next
    // picture is due one interval later. With Overload::Skip what is overdue by then is left out
    // too, and its time stays; likewise at stop().
    void pause(int64_t nowNs);
    void resume(int64_t nowNs);
    bool paused() const { return paused_; }
    // What was heard from now on is left out. Of what was heard before, some may still be on its
    // way.
    void stop(int64_t nowNs);
    // After stop(): whether sound that belongs into the file hasn't come yet.
    bool awaitsSound() const;
    // After stop(): the silent frames that make the sound as long as the pictures.
    SoundStep padTail();

    // The device was asked: so many frames are queued, the newest of which was heard then.
    void heard(int64_t queuedFrames, int64_t newestHeardNs, int64_t nowNs);
    // The caller does each step before it asks for the next, until there is nothing to do.
    SoundStep nextSound();

    const RecordingStatistics& statistics() const { return statistics_; }

  private:
    double framesIn(int64_t ns) const;
    double positionAt(int64_t ns) const;
    double endOfQueue() const;
    int64_t owedBy(int64_t pictures) const;
    int64_t endOfSlice() const;
    int64_t audibleUntil(int64_t nowNs) const;
    void leaveOutOverdue(int64_t nowNs);
    void align();
    void compare();
    void correct(double errorFrames);
    int64_t steer();
    SoundStep take(int64_t frames);
    SoundStep silence(int64_t frames);
    SoundStep drop(int64_t frames);
    void leaveQueue(int64_t frames);

    const int fps_;
    const int rate_;
    const bool skips_;
    const int64_t intervalNs_;
    int64_t dueNs_ = 0;
    bool paused_ = false;
    bool stopped_ = false;

    // The sound's place in the file: what is written, then what is queued, with `gap_` silent
    // frames behind the first `gapAfter_` of the queue; or without its first `excess_` frames, some
    // of which may not have come yet.
    int64_t written_ = 0;
    int64_t queued_ = 0;
    int64_t gap_ = 0;
    int64_t gapAfter_ = 0;
    int64_t excess_ = 0;
    bool aligned_ = false;  // that place is known
    bool starved_ = false;  // the device delivers nothing
    bool everHeard_ = false;
    int64_t newestHeardNs_ = 0;
    int64_t deliveredNs_ = 0;  // when the last delivery was seen
    int64_t leftOutBeforeNs_ = INT64_MIN;
    int64_t limit_ = 0;  // where the sound ends, while paused or stopped

    // By how many frames the device is ahead of the schedule.
    double error_ = 0;
    double smoothError_ = 0;
    bool suspicious_ = false;  // the last delivery was far off
    int64_t suspectAfter_ = 0;

    RecordingStatistics statistics_;
};

}  // namespace pelora
