// Where a recording's sound comes from: the interface that every source implements.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pelora {

// Lives on the thread that calls start() (the capture thread). A frame is one 16-bit value for each
// channel. Nothing but start() waits.
class IAudioSource {
  public:
    virtual ~IAudioSource() = default;

    // Before start(): the rate in hertz at which the sound is wanted. A source that can't may have
    // another one.
    virtual void askForRate(int /*sampleRate*/) {}
    // Returns when sound comes; throws when none does. `interrupted`, if given, is looked at
    // meanwhile: once true, start() gives up by throwing. Must outlive the call.
    virtual void start(const std::atomic<bool>* interrupted) = 0;
    // Readable (poll(2)) once pump() would find something; borrowed. -1: there is none.
    virtual int eventDescriptor() const = 0;
    // Takes in what was delivered. Throws what went wrong with the stream.
    virtual void pump() = 0;

    // How many frames were taken in and are still here.
    virtual int64_t availableFrames() const = 0;
    // When the newest frame that was taken in was heard, in nanoseconds of CLOCK_MONOTONIC; 0
    // before the first.
    virtual int64_t newestHeardNs() const = 0;
    // Moves the oldest frames to `out`, interleaved; `frames` is at most availableFrames().
    virtual void take(int64_t frames, int16_t* out) = 0;
    // Forgets the oldest frames; likewise.
    virtual void drop(int64_t frames) = 0;

    // Frames that the source itself found lost, or left out, so far.
    virtual int64_t lostFrames() const { return 0; }

    // Safe before start() and more than once.
    virtual void stop() = 0;

    virtual int sampleRate() const = 0;    // hertz, known after start()
    virtual int channelCount() const = 0;  // likewise
};

using AudioSourceFactory =
    std::function<std::unique_ptr<IAudioSource>(const std::string& devicePath)>;

}  // namespace pelora
