#include "pipewire/connection.h"

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <pthread.h>
#include <spa/utils/result.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/contract_error.h"
#include "base/debug_log.h"
#include "base/mutex.h"
#include "pipewire/stream_handles.h"

namespace pelora {
namespace {

struct PwMainLoopDeleter {
    void operator()(pw_main_loop* loop) const noexcept { pw_main_loop_destroy(loop); }
};
struct PwContextDeleter {
    void operator()(pw_context* context) const noexcept { pw_context_destroy(context); }
};
struct PwCoreDeleter {
    void operator()(pw_core* core) const noexcept { pw_core_disconnect(core); }
};
struct PwRegistryDeleter {
    void operator()(pw_registry* registry) const noexcept {
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
};
using PwMainLoopPtr = std::unique_ptr<pw_main_loop, PwMainLoopDeleter>;
using PwContextPtr = std::unique_ptr<pw_context, PwContextDeleter>;
using PwCorePtr = std::unique_ptr<pw_core, PwCoreDeleter>;
using PwRegistryPtr = std::unique_ptr<pw_registry, PwRegistryDeleter>;

// The library counts its initialisations and is never put down again: another user in the same
// process may be using it.
void initializePipeWireOnce() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The entered state of a loop: while it lasts, the library queues what other threads want to run
// on the loop, instead of running it where they are.
class EnteredLoop {
  public:
    EnteredLoop() = default;
    ~EnteredLoop() {
        if (loop_ == nullptr) {
            return;
        }
        if (pthread_equal(thread_, pthread_self()) == 0) {
            linuxDebugLog("PipeWireConnection: destroyed on another thread than its own");
            return;
        }
        pw_loop_leave(loop_);
    }
    EnteredLoop(const EnteredLoop&) = delete;
    EnteredLoop& operator=(const EnteredLoop&) = delete;

    void enter(pw_loop* loop) {
        thread_ = pthread_self();
        loop_ = loop;
        pw_loop_enter(loop);
    }

  private:
    pw_loop* loop_ = nullptr;
    pthread_t thread_{};
};

bool libraryIsBefore(int major, int minor) {
    int itsMajor = 0;
    int itsMinor = 0;
    return std::sscanf(pw_get_library_version(), "%d.%d", &itsMajor, &itsMinor) == 2 &&
           std::pair(itsMajor, itsMinor) < std::pair(major, minor);
}

// Up to 1.2 only this configuration of the library loads the module that asks for realtime
// scheduling (directly, or through rtkit); from 1.3 on every client has it, and the name is only
// warned about.
pw_properties* contextProperties(PipeWireScheduling scheduling) {
    if (scheduling == PipeWireScheduling::kNormal || !libraryIsBefore(1, 3)) {
        return nullptr;
    }
    return pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr);
}

bool sameFile(int fd, int other) {
    struct stat a {};
    struct stat b {};
    return fstat(fd, &a) == 0 && fstat(other, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// pw_context_connect_fd() with one rule about the descriptor. The library closes it when the core
// is disconnected and on some of its failures, but not on those that come before the descriptor is
// part of its loop (no protocol module, a descriptor that can't be polled). A duplicate tells which
// it was: the number is ours to close only while it still names the same file.
PwCorePtr connectRemote(pw_context* context, UniqueFd remoteFd) {
    UniqueFd witness(fcntl(remoteFd.get(), F_DUPFD_CLOEXEC, 0));
    const int given = remoteFd.release();
    if (!witness) {
        close(given);
        return nullptr;
    }
    PwCorePtr core(pw_context_connect_fd(context, given, nullptr, 0));
    if (core == nullptr && sameFile(given, witness.get())) {
        close(given);
    }
    return core;
}

}  // namespace

// In the order of construction, so that destruction is the teardown.
struct PipeWireConnection::Handles {
    GlobalHandler onGlobal;
    RemovedHandler onRemoved;
    std::deque<std::pair<int, std::function<void()>>> questions;  // by their sequence numbers
    std::string coreError;
    std::exception_ptr failure;
    PwMainLoopPtr mainLoop;
    EnteredLoop entered;
    spa_source* wakeUp = nullptr;  // the loop's
    PwContextPtr context;
    PwCorePtr core;
    SpaHook coreListener;
    PwRegistryPtr registry;
    SpaHook registryListener;

    ~Handles() {
        if (wakeUp != nullptr) {
            pw_loop_destroy_source(pw_main_loop_get_loop(mainLoop.get()), wakeUp);
        }
    }
    static void onWakeUp(void* /*data*/, uint64_t /*count*/) noexcept {}
    static void onCoreDone(void* data, uint32_t id, int seq) noexcept;
    static void onCoreError(
        void* data, uint32_t id, int seq, int result, const char* message) noexcept;
    static void onRegistryGlobal(void* data,
                                 uint32_t id,
                                 uint32_t permissions,
                                 const char* type,
                                 uint32_t version,
                                 const spa_dict* properties) noexcept;
    static void onRegistryGlobalRemove(void* data, uint32_t id) noexcept;
};

namespace {

template <typename Events>
Events makeEvents(uint32_t version) {
    Events events{};
    events.version = version;
    return events;
}

}  // namespace

PipeWireConnection::PipeWireConnection(const PipeWireConnectionTexts& texts,
                                       GlobalHandler onGlobal,
                                       UniqueFd remoteFd,
                                       PipeWireScheduling scheduling)
    : handles_(std::make_unique<Handles>()) {
    static const pw_core_events kCoreEvents = [] {
        auto events = makeEvents<pw_core_events>(PW_VERSION_CORE_EVENTS);
        events.done = Handles::onCoreDone;
        events.error = Handles::onCoreError;
        return events;
    }();
    static const pw_registry_events kRegistryEvents = [] {
        auto events = makeEvents<pw_registry_events>(PW_VERSION_REGISTRY_EVENTS);
        events.global = Handles::onRegistryGlobal;
        events.global_remove = Handles::onRegistryGlobalRemove;
        return events;
    }();

    initializePipeWireOnce();
    Handles& handles = *handles_;
    handles.onGlobal = std::move(onGlobal);
    handles.mainLoop.reset(pw_main_loop_new(nullptr));
    if (handles.mainLoop == nullptr) {
        throwContractError(texts.mainLoop);
    }
    handles.entered.enter(loop());
    // Its callback has nothing to do: who iterates looks at its streams after each round.
    handles.wakeUp = pw_loop_add_event(loop(), Handles::onWakeUp, nullptr);
    if (handles.wakeUp == nullptr) {
        throwContractError(texts.mainLoop);
    }
    connect(texts, std::move(remoteFd), scheduling);
    pw_core_add_listener(handles.core.get(), handles.coreListener.get(), &kCoreEvents, this);
    handles.registry.reset(pw_core_get_registry(handles.core.get(), PW_VERSION_REGISTRY, 0));
    if (handles.registry == nullptr) {
        throwContractError(texts.registry);
    }
    pw_registry_add_listener(handles.registry.get(), handles.registryListener.get(),
                             &kRegistryEvents, this);
}

// One at a time in this process: to name the user to the daemon the library asks getpwuid(), whose
// answer lies in one static buffer, while a listing on the JS thread and a recording on the capture
// thread connect at the same moment.
void PipeWireConnection::connect(const PipeWireConnectionTexts& texts,
                                 UniqueFd remoteFd,
                                 PipeWireScheduling scheduling) {
    static Mutex connecting;
    const MutexLock lock(connecting);
    Handles& handles = *handles_;
    handles.context.reset(pw_context_new(loop(), contextProperties(scheduling), 0));
    if (handles.context == nullptr) {
        throwContractError(texts.context);
    }
    handles.core = remoteFd ? connectRemote(handles.context.get(), std::move(remoteFd))
                            : PwCorePtr(pw_context_connect(handles.context.get(), nullptr, 0));
    if (handles.core == nullptr) {
        throwContractError(texts.connect);
    }
}

PipeWireConnection::~PipeWireConnection() = default;

void PipeWireConnection::setRemovedHandler(RemovedHandler onRemoved) {
    handles_->onRemoved = std::move(onRemoved);
}

void PipeWireConnection::iterate(int timeoutMs) {
    pw_loop_iterate(loop(), timeoutMs);
    if (handles_->failure) {
        std::rethrow_exception(std::exchange(handles_->failure, nullptr));
    }
}

int PipeWireConnection::descriptor() const {
    return pw_loop_get_fd(loop());
}

void PipeWireConnection::wake() noexcept {
    pw_loop_signal_event(loop(), handles_->wakeUp);
}

const std::string& PipeWireConnection::coreError() const {
    return handles_->coreError;
}

void PipeWireConnection::whenAnswered(std::function<void()> handler) {
    const int seq = pw_core_sync(core(), PW_ID_CORE, 0);
    handles_->questions.emplace_back(seq, std::move(handler));
}

pw_registry* PipeWireConnection::registry() const {
    return handles_->registry.get();
}

pw_core* PipeWireConnection::core() const {
    return handles_->core.get();
}

pw_loop* PipeWireConnection::loop() const {
    return pw_main_loop_get_loop(handles_->mainLoop.get());
}

void PipeWireConnection::storeFailure(std::exception_ptr failure) noexcept {
    if (!handles_->failure) {
        handles_->failure = std::move(failure);
    }
}

void PipeWireConnection::Handles::onCoreDone(void* data, uint32_t id, int seq) noexcept {
    auto* self = static_cast<PipeWireConnection*>(data);
    auto& questions = self->handles_->questions;
    if (id != PW_ID_CORE || questions.empty() || questions.front().first != seq) {
        return;
    }
    const std::function<void()> handler = std::move(questions.front().second);
    questions.pop_front();
    self->keepFailure(handler);
}

// Errors of other ids belong to single objects, whose own listeners hear of them.
void PipeWireConnection::Handles::onCoreError(
    void* data, uint32_t id, int /*seq*/, int result, const char* message) noexcept {
    auto* self = static_cast<PipeWireConnection*>(data);
    if (id != PW_ID_CORE) {
        return;
    }
    self->keepFailure([&] {
        self->handles_->coreError = message != nullptr ? message : spa_strerror(result);
        linuxDebugLog("PipeWireConnection: core error: " + self->handles_->coreError);
    });
}

void PipeWireConnection::Handles::onRegistryGlobal(void* data,
                                                   uint32_t id,
                                                   uint32_t /*permissions*/,
                                                   const char* type,
                                                   uint32_t /*version*/,
                                                   const spa_dict* properties) noexcept {
    auto* self = static_cast<PipeWireConnection*>(data);
    self->keepFailure([&] { self->handles_->onGlobal(id, type, properties); });
}

void PipeWireConnection::Handles::onRegistryGlobalRemove(void* data, uint32_t id) noexcept {
    auto* self = static_cast<PipeWireConnection*>(data);
    if (self->handles_->onRemoved) {
        self->keepFailure([&] { self->handles_->onRemoved(id); });
    }
}

const char* pipeWireProperty(const spa_dict* properties, const char* key) {
    return properties == nullptr ? nullptr : spa_dict_lookup(properties, key);
}

bool isPipeWireNode(const char* type) {
    return type != nullptr && std::string_view(type) == PW_TYPE_INTERFACE_Node;
}

bool pipeWireRunsStreamsOnTheLoop() {
    return !libraryIsBefore(1, 2);
}

}  // namespace pelora
