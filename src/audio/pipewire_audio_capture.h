// One PipeWire audio node, read as interleaved signed 16-bit PCM.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_source.h"

namespace pelora {

// Owns a private PipeWire loop and runs it by hand inside its own calls.
class PipeWireAudioCapture : public IAudioSource {
  public:
    // `devicePath` is "pipewire-audio:<global id>"; a bad one throws parsePipeWireAudioPath()'s
    // messages.
    explicit PipeWireAudioCapture(const std::string& devicePath);
    ~PipeWireAudioCapture() override;
    PipeWireAudioCapture(const PipeWireAudioCapture&) = delete;
    PipeWireAudioCapture& operator=(const PipeWireAudioCapture&) = delete;

    void askForRate(int sampleRate) override;
    // Connects and waits, for five seconds at most, until the stream runs.
    void start(const std::atomic<bool>* interrupted = nullptr) override;
    int eventDescriptor() const override;
    // PipeWire's own queue holds 341 ms: an owner that is away for longer loses sound.
    void pump() override;
    int64_t availableFrames() const override;
    // By the graph's clock: however late the pump was.
    int64_t newestHeardNs() const override;
    void take(int64_t frames, int16_t* out) override;
    void drop(int64_t frames) override;
    // Fills `out` with exactly sampleCountPerChannel x channelCount() values, oldest first. Waits
    // for them for about 32 ms; what is missing then is silence, at the end.
    void readInterleavedS16(int sampleCountPerChannel, std::vector<int16_t>& out);
    void stop() override;

    int sampleRate() const override;    // negotiated
    int channelCount() const override;  // negotiated

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pelora
