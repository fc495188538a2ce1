#include "rig/graph_watch.h"

#include <pipewire/impl.h>
#include <pipewire/pipewire.h>
// Needs what impl.h declares.
#include <pipewire/extensions/profiler.h>
#include <spa/param/profiler.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "rig/child_process.h"

namespace rig {
namespace {

// The status of a node that has done its part of a cycle.
constexpr int kFinished = 3;

// What of the profiler's news of a cycle is looked at here.
struct Cycle {
    int64_t number = 0;
    int64_t startNs = 0;  // CLOCK_MONOTONIC
    int32_t driver = 0;
    int32_t xruns = 0;  // so far, of the driver
    bool unfinished = false;
};

void takeProperty(Cycle& cycle, const spa_pod_prop& property) {
    spa_pod_parser parser{};
    spa_pod_parser_pod(&parser, &property.value);
    spa_pod_frame frame{};
    if (spa_pod_parser_push_struct(&parser, &frame) < 0) {
        return;
    }
    int32_t number = 0;
    int64_t time = 0;
    float load = 0;
    const char* name = nullptr;
    switch (property.key) {
        case SPA_PROFILER_info:
            spa_pod_parser_get(&parser, SPA_POD_Long(&cycle.number), SPA_POD_Float(&load),
                               SPA_POD_Float(&load), SPA_POD_Float(&load),
                               SPA_POD_Int(&cycle.xruns), nullptr);
            break;
        case SPA_PROFILER_clock:
            spa_pod_parser_get(&parser, SPA_POD_Int(&number), SPA_POD_Int(&number),
                               SPA_POD_String(&name), SPA_POD_Long(&cycle.startNs), nullptr);
            break;
        case SPA_PROFILER_driverBlock:
            spa_pod_parser_get(&parser, SPA_POD_Int(&cycle.driver), nullptr);
            break;
        case SPA_PROFILER_followerBlock:
            spa_pod_parser_get(&parser, SPA_POD_Int(&number), SPA_POD_String(&name),
                               SPA_POD_Long(&time), SPA_POD_Long(&time), SPA_POD_Long(&time),
                               SPA_POD_Long(&time), SPA_POD_Int(&number), nullptr);
            cycle.unfinished = cycle.unfinished || number != kFinished;
            break;
        default:
            break;
    }
}

Cycle parseCycle(const spa_pod* pod) {
    Cycle cycle;
    const auto* object = reinterpret_cast<const spa_pod_object*>(pod);
    const spa_pod_prop* property = nullptr;
    SPA_POD_OBJECT_FOREACH(object, property) {
        takeProperty(cycle, *property);
    }
    return cycle;
}

}  // namespace

struct GraphWatch::State {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_proxy* profiler = nullptr;
    spa_hook registryListener{};
    spa_hook profilerListener{};

    mutable std::mutex mutex;
    bool bound = false;
    std::vector<int64_t> missedNs;
    int64_t lastNs = 0;
    int64_t lastNumber = -1;
    std::map<int32_t, int32_t> xrunsOfDriver;

    ~State();
    void connect();
    void take(const Cycle& cycle);
    int64_t heardUpTo() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return lastNs;
    }

    static void onGlobal(
        void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict*);
    static void onProfile(void* data, const spa_pod* pod);
};

GraphWatch::State::~State() {
    if (loop != nullptr) {
        pw_thread_loop_stop(loop);
    }
    if (profiler != nullptr) {
        pw_proxy_destroy(profiler);
    }
    if (registry != nullptr) {
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
    if (core != nullptr) {
        pw_core_disconnect(core);
    }
    if (context != nullptr) {
        pw_context_destroy(context);
    }
    if (loop != nullptr) {
        pw_thread_loop_destroy(loop);
    }
}

void GraphWatch::State::connect() {
    static const pw_registry_events kEvents = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = onGlobal;
        return events;
    }();
    pw_init(nullptr, nullptr);
    loop = pw_thread_loop_new("graph-watch", nullptr);
    context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    pw_context_load_module(context, PW_EXTENSION_MODULE_PROFILER, nullptr, nullptr);
    core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) {
        throw std::runtime_error("graph watch: no PipeWire daemon");
    }
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryListener, &kEvents, this);
    pw_thread_loop_start(loop);
}

void GraphWatch::State::take(const Cycle& cycle) {
    const std::lock_guard<std::mutex> lock(mutex);
    const bool unheardOf = lastNumber >= 0 && cycle.number != lastNumber + 1;
    const auto xruns = xrunsOfDriver.try_emplace(cycle.driver, cycle.xruns).first;
    if (cycle.unfinished || unheardOf || cycle.xruns != xruns->second) {
        missedNs.push_back(cycle.startNs);
    }
    lastNs = std::max(lastNs, cycle.startNs);
    lastNumber = cycle.number;
    xruns->second = cycle.xruns;
}

void GraphWatch::State::onGlobal(
    void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict*) {
    static const pw_profiler_events kEvents = {PW_VERSION_PROFILER_EVENTS, onProfile};
    auto& self = *static_cast<State*>(data);
    if (self.profiler != nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Profiler) != 0) {
        return;
    }
    self.profiler =
        static_cast<pw_proxy*>(pw_registry_bind(self.registry, id, type, PW_VERSION_PROFILER, 0));
    pw_profiler_add_listener(reinterpret_cast<pw_profiler*>(self.profiler), &self.profilerListener,
                             &kEvents, &self);
    const std::lock_guard<std::mutex> lock(self.mutex);
    self.bound = true;
}

void GraphWatch::State::onProfile(void* data, const spa_pod* pod) {
    const void* body = SPA_POD_BODY_CONST(pod);
    for (auto* each = static_cast<const spa_pod*>(body);
         spa_pod_is_inside(body, SPA_POD_BODY_SIZE(pod), each);
         each = static_cast<const spa_pod*>(spa_pod_next(each))) {
        if (spa_pod_is_object_type(each, SPA_TYPE_OBJECT_Profiler)) {
            static_cast<State*>(data)->take(parseCycle(each));
        }
    }
}

GraphWatch::GraphWatch() : state_(std::make_unique<State>()) {
    state_->connect();
    const bool bound = waitUntil([this] {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->bound;
    });
    if (!bound) {
        throw std::runtime_error("graph watch: the daemon has no profiler");
    }
}

GraphWatch::~GraphWatch() = default;

int GraphWatch::missedCycles(Clock::time_point from, Clock::time_point to) const {
    const int64_t fromNs = std::chrono::nanoseconds(from.time_since_epoch()).count();
    const int64_t toNs = std::chrono::nanoseconds(to.time_since_epoch()).count();
    // A graph in which nothing runs any more has no cycles to tell of.
    waitUntil([&] { return state_->heardUpTo() > toNs; }, std::chrono::seconds(1));
    if (state_->heardUpTo() == 0) {
        throw std::runtime_error("graph watch: the profiler has never said anything");
    }
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<int>(std::count_if(state_->missedNs.begin(), state_->missedNs.end(),
                                          [&](int64_t at) { return at >= fromNs && at <= toNs; }));
}

}  // namespace rig
