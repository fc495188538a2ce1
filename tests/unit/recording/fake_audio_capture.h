// Stands in for the PipeWire capture when linked before it: a device that answers at once, from a
// script.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct FakeAudio {
    int sampleRate = 48000;
    int channelCount = 2;
    bool neverStarts = false;  // start() waits until it is interrupted
    std::string startError;
    std::function<void(int read)> onRead;  // with the number of the read, from 1
    std::function<int()> channelsNow;      // what the device delivers, if it changes

    // Every call in its order, with its argument; repeated ones are kept once.
    std::vector<std::string> calls() const;
    void note(const std::string& call);
    int reads = 0;

    // The device of the test that runs.
    static FakeAudio& current();
    static void reset();

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};
