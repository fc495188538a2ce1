#include "fake_audio_capture.h"

#include <chrono>
#include <memory>
#include <thread>

#include "audio/pipewire_audio_capture.h"
#include "base/contract_error.h"
#include "rig/child_process.h"

namespace {
std::unique_ptr<FakeAudio> theDevice = std::make_unique<FakeAudio>();
}  // namespace

FakeAudio& FakeAudio::current() {
    return *theDevice;
}

void FakeAudio::reset() {
    theDevice = std::make_unique<FakeAudio>();
}

void FakeAudio::note(const std::string& call) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (calls_.empty() || calls_.back() != call) {
        calls_.push_back(call);
    }
}

std::vector<std::string> FakeAudio::calls() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

namespace pelora {

struct PipeWireAudioCapture::State {};

PipeWireAudioCapture::PipeWireAudioCapture(const std::string& devicePath)
    : state_(std::make_unique<State>()) {
    FakeAudio::current().note("open " + devicePath);
}

PipeWireAudioCapture::~PipeWireAudioCapture() {
    FakeAudio::current().note("destroy");
}

void PipeWireAudioCapture::start(const std::atomic<bool>* interrupted) {
    FakeAudio& device = FakeAudio::current();
    device.note("start");
    if (!device.startError.empty()) {
        throwContractError(device.startError);
    }
    if (device.neverStarts) {
        const bool stopped = rig::waitUntil([&] { return interrupted->load(); });
        throwContractError(stopped ? "interrupted" : "never interrupted");
    }
}

void PipeWireAudioCapture::discardQueued() {
    FakeAudio::current().note("discard");
}

int PipeWireAudioCapture::eventDescriptor() const {
    return -1;
}

void PipeWireAudioCapture::pump() {
    FakeAudio::current().note("pump");
}

void PipeWireAudioCapture::readInterleavedS16(int sampleCountPerChannel,
                                              std::vector<int16_t>& out) {
    FakeAudio& device = FakeAudio::current();
    device.note("read " + std::to_string(sampleCountPerChannel));
    ++device.reads;
    if (device.onRead) {
        device.onRead(device.reads);
    }
    const int channels = device.channelsNow ? device.channelsNow() : device.channelCount;
    out.assign(static_cast<size_t>(channels) * static_cast<size_t>(sampleCountPerChannel), 0);
}

int PipeWireAudioCapture::queuedMs() const {
    return 0;
}

void PipeWireAudioCapture::stop() {
    FakeAudio::current().note("stop");
}

int PipeWireAudioCapture::sampleRate() const {
    return FakeAudio::current().sampleRate;
}

int PipeWireAudioCapture::channelCount() const {
    return FakeAudio::current().channelCount;
}

}  // namespace pelora
