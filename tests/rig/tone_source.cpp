// A PipeWire device that plays a tone, for tests: a source (a "microphone"), or with --into a
// player that is linked to one sink. Runs until it is ended.
//
//   rig_tone_source [--class C] [--name N] [--description D] [--rate R] [--channels N]
//                   [--frequency HZ] [--amplitude A] [--into SERIAL] [--delay SECONDS] [--no-name]
//                   [--beep FILE]
//
// --delay: the device stands in the graph at once but offers no format, so that it can't be linked,
// until the time is over. --no-name: neither node.name nor node.description. --beep FILE: silent
// but for bursts of 100 ms; each begins at the time that FILE holds (CLOCK_MONOTONIC nanoseconds,
// rewritten by the test for each burst).
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <stdexcept>
#include <string>

namespace {

struct Options {
    std::string mediaClass = "Audio/Source";
    std::string name = "tone";
    std::string description;
    std::string into;
    std::string beepFile;
    bool noName = false;
    int rate = 48000;
    int channels = 2;
    double frequencyHz = 997;
    int amplitude = 16000;
    int delaySeconds = 0;
};

struct Tone {
    Options options;
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    uint64_t position = 0;
    std::atomic<int64_t> burstStartNs{0};  // read on the data thread
};

constexpr int64_t kBurstNs = 100'000'000;

int64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

int64_t readBurstStart(const std::string& path) {
    int64_t start = 0;
    if (FILE* file = std::fopen(path.c_str(), "re")) {
        long long value = 0;
        if (std::fscanf(file, "%lld", &value) == 1) {
            start = value;
        }
        std::fclose(file);
    }
    return start;
}

// When the graph's cycle that runs now began: however late this process was woken for it, what it
// delivers belongs to that time.
int64_t cycleStartNs(pw_stream* stream) {
    pw_time time{};
    if (pw_stream_get_time_n(stream, &time, sizeof time) == 0 && time.now > 0) {
        return time.now;
    }
    return nowNs();
}

const spa_pod* buildFormat(spa_pod_builder* builder, const Options& options) {
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_S16_LE;
    info.rate = static_cast<uint32_t>(options.rate);
    info.channels = static_cast<uint32_t>(options.channels);
    constexpr uint32_t kPositions[] = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR,
                                       SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE,
                                       SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR};
    for (int i = 0; i < options.channels && i < 6; ++i) {
        info.position[i] = kPositions[i];
    }
    if (options.channels == 1) {
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    }
    return spa_format_audio_raw_build(builder, SPA_PARAM_EnumFormat, &info);
}

// A sample's value. The phase goes on from buffer to buffer; every channel has the same tone.
int16_t sampleAt(const Tone& tone, uint64_t position) {
    const double turns =
        tone.options.frequencyHz * static_cast<double>(position) / tone.options.rate;
    return static_cast<int16_t>(tone.options.amplitude *
                                std::sin(2 * M_PI * (turns - std::floor(turns))));
}

void onProcess(void* data) {
    auto& tone = *static_cast<Tone*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(tone.stream);
    if (buffer == nullptr) {
        return;
    }
    spa_data& block = buffer->buffer->datas[0];
    const size_t stride = sizeof(int16_t) * static_cast<size_t>(tone.options.channels);
    uint64_t frames = block.maxsize / stride;
    if (buffer->requested != 0 && buffer->requested < frames) {
        frames = buffer->requested;
    }
    const int64_t cycleNs = cycleStartNs(tone.stream);
    const int64_t burstNs = tone.burstStartNs;
    auto* out = static_cast<int16_t*>(block.data);
    for (uint64_t i = 0; i < frames; ++i) {
        bool audible = true;
        if (!tone.options.beepFile.empty()) {
            // What a microphone delivers now was heard during the cycle before; what a player
            // delivers is played during this one.
            const bool plays = !tone.options.into.empty();
            const auto frame = static_cast<int64_t>(i) - (plays ? 0 : static_cast<int64_t>(frames));
            const int64_t at = cycleNs + frame * 1'000'000'000 / tone.options.rate;
            audible = at >= burstNs && at < burstNs + kBurstNs;
        }
        const int16_t value = audible ? sampleAt(tone, tone.position + i) : int16_t{0};
        for (int channel = 0; channel < tone.options.channels; ++channel) {
            *out++ = value;
        }
    }
    tone.position += frames;
    block.chunk->offset = 0;
    block.chunk->stride = static_cast<int32_t>(stride);
    block.chunk->size = static_cast<uint32_t>(frames * stride);
    pw_stream_queue_buffer(tone.stream, buffer);
}

void offerFormat(Tone& tone) {
    uint8_t memory[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, memory, sizeof memory);
    const spa_pod* parameters[] = {buildFormat(&builder, tone.options)};
    auto flags = PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS;
    if (!tone.options.into.empty()) {
        flags |= PW_STREAM_FLAG_AUTOCONNECT;
    }
    if (tone.options.delaySeconds > 0) {
        flags |= PW_STREAM_FLAG_INACTIVE;
    }
    if (pw_stream_connect(tone.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(flags), parameters, 1) < 0) {
        throw std::runtime_error("pw_stream_connect failed");
    }
}

pw_properties* propertiesOf(const Options& options) {
    pw_properties* properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", nullptr);
    if (options.into.empty()) {
        pw_properties_set(properties, PW_KEY_MEDIA_CLASS, options.mediaClass.c_str());
    } else {
        pw_properties_set(properties, "target.object", options.into.c_str());
        pw_properties_set(properties, "node.dont-reconnect", "true");
    }
    if (!options.noName) {
        pw_properties_set(properties, PW_KEY_NODE_NAME, options.name.c_str());
    }
    if (!options.description.empty()) {
        pw_properties_set(properties, PW_KEY_NODE_DESCRIPTION, options.description.c_str());
    }
    return properties;
}

Options parse(int argc, char** argv) {
    Options options;
    std::map<std::string, std::string*> texts = {{"--class", &options.mediaClass},
                                                 {"--name", &options.name},
                                                 {"--description", &options.description},
                                                 {"--into", &options.into},
                                                 {"--beep", &options.beepFile}};
    std::map<std::string, int*> numbers = {{"--rate", &options.rate},
                                           {"--channels", &options.channels},
                                           {"--amplitude", &options.amplitude},
                                           {"--delay", &options.delaySeconds}};
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--no-name") {
            options.noName = true;
            continue;
        }
        if (i + 1 == argc) {
            throw std::runtime_error("no value for " + key);
        }
        const std::string value = argv[++i];
        if (texts.count(key) != 0) {
            *texts[key] = value;
        } else if (numbers.count(key) != 0) {
            *numbers[key] = std::stoi(value);
        } else if (key == "--frequency") {
            options.frequencyHz = std::stod(value);
        } else {
            throw std::runtime_error("unknown option " + key);
        }
    }
    return options;
}

void onSignal(void* data, int) {
    pw_main_loop_quit(static_cast<Tone*>(data)->loop);
}

void onDelayOver(void* data, uint64_t) {
    pw_stream_set_active(static_cast<Tone*>(data)->stream, true);
}

void onBeepPoll(void* data, uint64_t) {
    auto& tone = *static_cast<Tone*>(data);
    tone.burstStartNs = readBurstStart(tone.options.beepFile);
}

}  // namespace

int main(int argc, char** argv) {
    pw_init(nullptr, nullptr);
    Tone tone;
    tone.options = parse(argc, argv);
    tone.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(tone.loop);
    pw_loop_add_signal(loop, SIGINT, onSignal, &tone);
    pw_loop_add_signal(loop, SIGTERM, onSignal, &tone);
    static const pw_stream_events kEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.process = onProcess;
        return events;
    }();
    tone.stream = pw_stream_new_simple(loop, "tone", propertiesOf(tone.options), &kEvents, &tone);
    offerFormat(tone);
    if (tone.options.delaySeconds > 0) {
        timespec due{tone.options.delaySeconds, 0};
        pw_loop_update_timer(loop, pw_loop_add_timer(loop, onDelayOver, &tone), &due, nullptr,
                             false);
    }
    if (!tone.options.beepFile.empty()) {
        timespec period{0, 2'000'000};
        pw_loop_update_timer(loop, pw_loop_add_timer(loop, onBeepPoll, &tone), &period, &period,
                             false);
    }
    pw_main_loop_run(tone.loop);
    pw_stream_destroy(tone.stream);
    pw_main_loop_destroy(tone.loop);
    return 0;
}
