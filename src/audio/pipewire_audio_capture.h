// One PipeWire audio node, read as interleaved signed 16-bit PCM.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pelora {

// Lives on the thread that calls start() (the capture thread): it owns a private PipeWire loop and
// runs it by hand inside its own calls.
class PipeWireAudioCapture {
  public:
    // `devicePath` is "pipewire-audio:<global id>"; a bad one throws parsePipeWireAudioPath()'s
    // messages.
    explicit PipeWireAudioCapture(const std::string& devicePath);
    ~PipeWireAudioCapture();
    PipeWireAudioCapture(const PipeWireAudioCapture&) = delete;
    PipeWireAudioCapture& operator=(const PipeWireAudioCapture&) = delete;

    // Connects and waits, for five seconds at most, until the stream runs. `interrupted`, if given,
    // is looked at in every round: once true, start() gives up by throwing. Must outlive the call.
    void start(const std::atomic<bool>* interrupted = nullptr);
    // Drops everything that was gathered so far, here and in PipeWire's queue: what comes next is
    // heard from now on.
    void discardQueued();
    // Readable (poll(2)) once PipeWire has delivered something that pump() takes in; borrowed, and
    // -1 unless started.
    int eventDescriptor() const;
    // Takes in what PipeWire has delivered, without waiting: keeps its queue from running over.
    void pump();
    // Fills `out` with exactly sampleCountPerChannel x channelCount() values, oldest first. Waits
    // for them as long as the device goes on delivering (two seconds at most), for about 32 ms when
    // it stops, not at all when it had stopped before; then leaves silence at the end for what is
    // missing.
    void readInterleavedS16(int sampleCountPerChannel, std::vector<int16_t>& out);
    // How much sound is queued here, in milliseconds.
    int queuedMs() const;
    // Safe before start() and more than once.
    void stop();

    int sampleRate() const;    // hertz, negotiated
    int channelCount() const;  // negotiated

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pelora
