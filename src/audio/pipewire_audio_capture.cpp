#include "audio/pipewire_audio_capture.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <algorithm>
#include <array>

#include "audio/audio_buffer_appender.h"
#include "audio/audio_devices.h"
#include "audio/audio_sample_queue.h"
#include "base/clocks.h"
#include "base/contract_error.h"
#include "base/debug_log.h"
#include "pipewire/connection.h"
#include "pipewire/stream_handles.h"

namespace pelora {
namespace {

constexpr int kStartRounds = 5001;
constexpr int kReadRounds = 32;
constexpr int kRoundMs = 1;
// A clock of the graph that is further behind than this doesn't run, or isn't ours.
constexpr int64_t kOldestCycleNs = 500'000'000;
// Half of what PipeWire delivers at a time unless somebody asks for less: sound comes sooner, and
// 32 buffers of it hold 341 ms. While it is recorded the whole graph runs in such steps.
const char* const kWantedLatency = "512/48000";
// Asked for nothing, PipeWire gives 2 buffers (43 ms at its usual 1024 frames), and an owner that
// encodes a picture for longer than that loses audio. It settles on the least of an asked range; 32
// is the most that it has, so a range that begins higher finds no stream.
constexpr int kLeastBuffers = 32;
constexpr int kMostBuffers = 64;

// Which two channels: without it the first of the device's fill the first of ours, and a microphone
// with one channel is heard on the left alone. Named, each is heard where it belongs.
constexpr std::array<uint32_t, 2> kPositions = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR};

const spa_pod* buildEnumFormat(spa_pod_builder& builder, int sampleRate) {
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,        //
        SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_audio),        //
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),    //
        SPA_FORMAT_AUDIO_format, SPA_POD_Id(SPA_AUDIO_FORMAT_S16_LE),  //
        SPA_FORMAT_AUDIO_channels, SPA_POD_Int(kPositions.size()),     //
        SPA_FORMAT_AUDIO_rate, SPA_POD_Int(sampleRate),                //
        SPA_FORMAT_AUDIO_position,
        SPA_POD_Array(sizeof(uint32_t), SPA_TYPE_Id, kPositions.size(), kPositions.data())));
}

const spa_pod* buildBufferCount(spa_pod_builder& builder) {
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,  //
        SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(kLeastBuffers, kLeastBuffers, kMostBuffers)));
}

}  // namespace

// The stream and its hook stand behind the connection: they go first.
struct PipeWireAudioCapture::State {
    explicit State(const std::string& path) : nodeId(parsePipeWireAudioPath(path)) {}

    void onGlobal(uint32_t id, const char* type, const spa_dict* properties);
    void connectStream(const char* serial);
    void drainStream();
    void iterate(int timeoutMs);
    int64_t cycleNs() const;
    void onFormat(const spa_pod* format);
    void fail(std::string message);
    void throwStoredError() const;
    void release() noexcept;

    static void onStateChanged(void* data,
                               pw_stream_state previous,
                               pw_stream_state state,
                               const char* error) noexcept;
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) noexcept;
    static void onProcess(void* data) noexcept;
    static void onDataThread(void* data) noexcept;

    const uint32_t nodeId;
    const bool queueFillsSilently = pipeWireRunsStreamsOnTheLoop();
    int32_t sampleRate = 48000;
    int32_t channelCount = 2;
    bool active = false;
    bool streaming = false;
    bool deviceGone = false;
    int64_t newestHeardNs = 0;
    std::string errorMessage;
    AudioSampleQueue samples;
    std::unique_ptr<PipeWireConnection> connection;
    PwStreamPtr stream;
    SpaHook streamListener;
};

PipeWireAudioCapture::PipeWireAudioCapture(const std::string& devicePath)
    : state_(std::make_unique<State>(devicePath)) {}

PipeWireAudioCapture::~PipeWireAudioCapture() {
    state_->release();
}

void PipeWireAudioCapture::askForRate(int sampleRate) {
    state_->sampleRate = sampleRate;
}

void PipeWireAudioCapture::start(const std::atomic<bool>* interrupted) {
    State& state = *state_;
    if (state.active) {
        throwContractError("PipeWireAudioCapture.start called while already active");
    }
    // Of an earlier start() that failed, or of a stream that ran before stop(), nothing is left.
    try {
        state.connection = std::make_unique<PipeWireConnection>(
            PipeWireConnectionTexts{"pw_main_loop_new failed for audio capture",
                                    "pw_context_new failed for audio capture",
                                    "pw_context_connect failed for audio capture",
                                    "pw_core_get_registry failed for audio capture"},
            [&state](uint32_t id, const char* type, const spa_dict* properties) {
                state.onGlobal(id, type, properties);
            },
            UniqueFd(), PipeWireScheduling::kRealtime);
        state.connection->setRemovedHandler(
            [&state](uint32_t id) { state.deviceGone = state.deviceGone || id == state.nodeId; });
        for (int round = 0; round < kStartRounds; ++round) {
            if (state.streaming) {
                state.active = true;
                return;
            }
            state.throwStoredError();
            if (interrupted != nullptr && interrupted->load()) {
                throwContractError("PipeWireAudioCapture.start was interrupted");
            }
            state.connection->iterate(kRoundMs);
        }
        throwContractError("PipeWireAudioCapture timed out waiting for stream");
    } catch (...) {
        state.release();
        throw;
    }
}

int PipeWireAudioCapture::eventDescriptor() const {
    return state_->active ? state_->connection->descriptor() : -1;
}

void PipeWireAudioCapture::pump() {
    State& state = *state_;
    if (state.active) {
        state.iterate(0);
        // A wake-up that is still on its way doesn't keep the buffers that have come already.
        state.drainStream();
        state.throwStoredError();
    }
}

int64_t PipeWireAudioCapture::availableFrames() const {
    const int channels = state_->channelCount;
    return channels < 1 ? 0 : static_cast<int64_t>(state_->samples.size()) / channels;
}

int64_t PipeWireAudioCapture::newestHeardNs() const {
    return state_->newestHeardNs;
}

void PipeWireAudioCapture::take(int64_t frames, int16_t* out) {
    state_->samples.takeFront(out, static_cast<size_t>(frames * state_->channelCount));
}

void PipeWireAudioCapture::drop(int64_t frames) {
    state_->samples.dropFront(static_cast<size_t>(frames * state_->channelCount));
}

void PipeWireAudioCapture::readInterleavedS16(int sampleCountPerChannel,
                                              std::vector<int16_t>& out) {
    State& state = *state_;
    if (!state.active) {
        throwContractError("PipeWireAudioCapture.readInterleavedS16 called before start");
    }
    if (sampleCountPerChannel < 1) {
        throwContractError(
            "PipeWireAudioCapture.readInterleavedS16 requires sampleCountPerChannel > 0");
    }
    const size_t needed =
        static_cast<size_t>(state.channelCount) * static_cast<size_t>(sampleCountPerChannel);
    for (int round = 0; round < kReadRounds && state.samples.size() < needed; ++round) {
        state.throwStoredError();
        state.iterate(kRoundMs);
    }
    state.throwStoredError();
    out.assign(needed, 0);
    state.samples.takeFront(out.data(), needed);
}

void PipeWireAudioCapture::stop() {
    state_->release();
}

int PipeWireAudioCapture::sampleRate() const {
    return state_->sampleRate;
}

int PipeWireAudioCapture::channelCount() const {
    return state_->channelCount;
}

// Only the first announcement counts: PipeWire uses the ids of nodes that went for new ones, and a
// second one with this id is another device.
void PipeWireAudioCapture::State::onGlobal(uint32_t id,
                                           const char* type,
                                           const spa_dict* properties) {
    if (id != nodeId || stream != nullptr || !isPipeWireNode(type)) {
        return;
    }
    const char* serial = pipeWireProperty(properties, "object.serial");
    if (serial == nullptr) {
        fail("PipeWire audio node has no object serial");
        return;
    }
    connectStream(serial);
}

void PipeWireAudioCapture::State::connectStream(const char* serial) {
    static const pw_stream_events kStreamEvents = [](bool silently) {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = onStateChanged;
        events.param_changed = onParamChanged;
        events.process = silently ? onDataThread : onProcess;
        return events;
    }(queueFillsSilently);

    // Left to itself the session manager moves a stream to another device when the one that it
    // records goes, or when the default device changes. It must never: what is recorded is the
    // user's choice. The second and third say the same to newer session managers, which otherwise
    // replace a target that is missing, or remove the stream when its target goes.
    pw_properties* properties = pw_properties_new(
        "target.object", serial, "node.dont-reconnect", "true", "node.dont-fallback", "true",
        "node.linger", "true", "node.latency", kWantedLatency, nullptr);
    stream.reset(pw_stream_new(connection->core(), "pelora-audio-capture", properties));
    if (stream == nullptr) {
        throwContractError("pw_stream_new failed for audio capture");
    }
    pw_stream_add_listener(stream.get(), streamListener.get(), &kStreamEvents, this);

    std::array<uint8_t, 1024> memory{};
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, memory.data(), memory.size());
    const spa_pod* parameters[] = {buildEnumFormat(builder, sampleRate)};
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
        (queueFillsSilently ? PW_STREAM_FLAG_RT_PROCESS : PW_STREAM_FLAG_NONE));
    if (pw_stream_connect(stream.get(), PW_DIRECTION_INPUT, PW_ID_ANY, flags, parameters, 1) < 0) {
        throwContractError("pw_stream_connect failed for audio capture");
    }
}

// Takes all that is queued: PipeWire fills a buffer again only after it was given back.
void PipeWireAudioCapture::State::drainStream() {
    for (;;) {
        const BufferLease buffer(stream.get());
        if (!buffer) {
            return;
        }
        const spa_buffer* inner = buffer->buffer;
        if (inner == nullptr || inner->n_datas < 1 || inner->datas[0].chunk == nullptr) {
            continue;
        }
        const spa_data& data = inner->datas[0];
        const size_t frames = appendAudioChunk(
            {data.data, data.maxsize, data.chunk->offset, data.chunk->size, data.chunk->stride},
            channelCount, samples);
        if (frames > 0) {
            newestHeardNs = cycleNs();
        }
    }
}

// When the cycle of the graph began that delivered last. What it delivers was heard just before.
int64_t PipeWireAudioCapture::State::cycleNs() const {
    const int64_t nowNs = monotonicNowNs();
    pw_time time{};
    if (pw_stream_get_time_n(stream.get(), &time, sizeof time) < 0 || time.now > nowNs ||
        time.now < nowNs - kOldestCycleNs) {
        return nowNs;
    }
    return time.now;
}

void PipeWireAudioCapture::State::iterate(int timeoutMs) {
    connection->iterate(timeoutMs);
    if (queueFillsSilently) {
        drainStream();
    }
}

void PipeWireAudioCapture::State::onFormat(const spa_pod* format) {
    spa_audio_info_raw info{};
    if (spa_format_audio_raw_parse(format, &info) < 0) {
        fail("spa_format_audio_raw_parse failed");
        return;
    }
    sampleRate = static_cast<int32_t>(info.rate);
    channelCount = static_cast<int32_t>(info.channels);

    std::array<uint8_t, 1024> memory{};
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, memory.data(), memory.size());
    const spa_pod* parameters[] = {buildBufferCount(builder)};
    pw_stream_update_params(stream.get(), parameters, 1);
}

void PipeWireAudioCapture::State::fail(std::string message) {
    errorMessage = std::move(message);
}

void PipeWireAudioCapture::State::throwStoredError() const {
    if (!errorMessage.empty()) {
        throwContractError(errorMessage);
    }
}

// The stored error stays: this object doesn't forget it.
void PipeWireAudioCapture::State::release() noexcept {
    streamListener.remove();
    stream.reset();
    connection.reset();
    samples.clear();
    streaming = false;
    active = false;
    deviceGone = false;
    newestHeardNs = 0;
}

void PipeWireAudioCapture::State::onStateChanged(void* data,
                                                 pw_stream_state /*previous*/,
                                                 pw_stream_state state,
                                                 const char* error) noexcept {
    auto& self = *static_cast<State*>(data);
    self.connection->keepFailure([&] {
        if (state == PW_STREAM_STATE_STREAMING) {
            self.streaming = true;
        } else if (state == PW_STREAM_STATE_ERROR) {
            if (self.streaming && self.deviceGone) {
                // The session manager's way of saying that the device was unplugged.
                linuxDebugLog("PipeWireAudioCapture: the device is gone, silence follows");
                return;
            }
            self.fail(error != nullptr ? std::string("PipeWire audio stream error: ") + error
                                       : std::string("PipeWire audio stream error state"));
        }
    });
}

void PipeWireAudioCapture::State::onParamChanged(void* data,
                                                 uint32_t id,
                                                 const spa_pod* param) noexcept {
    auto& self = *static_cast<State*>(data);
    if (id == SPA_PARAM_Format && param != nullptr) {
        self.connection->keepFailure([&] { self.onFormat(param); });
    }
}

void PipeWireAudioCapture::State::onProcess(void* data) noexcept {
    auto& self = *static_cast<State*>(data);
    self.connection->keepFailure([&] { self.drainStream(); });
}

// On PipeWire's data thread.
void PipeWireAudioCapture::State::onDataThread(void* data) noexcept {
    static_cast<State*>(data)->connection->wake();
}

}  // namespace pelora
