// The one connection to PipeWire that every user shares as code: loop, context, core, registry.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "base/unique_fd.h"

struct pw_core;
struct pw_loop;
struct pw_registry;
struct spa_dict;

namespace pelora {

// The texts of the four ways in which connecting fails.
struct PipeWireConnectionTexts {
    std::string mainLoop;
    std::string context;
    std::string connect;
    std::string registry;
};

// Whether the library's own data thread asks for realtime scheduling, as a program that handles
// sound should: in a process that is busy encoding, it otherwise misses cycles of the graph, and
// what was heard in them is lost.
enum class PipeWireScheduling { kNormal, kRealtime };

// Lives on the thread that constructs it, and must be destroyed there: the loop is entered
// (pw_loop_enter) for the object's whole life, which makes every PipeWire callback run inside
// iterate(), on that same thread. Streams made on core() must be destroyed before it.
class PipeWireConnection {
  public:
    // For every announced global: id, interface type, properties (may be null). Runs inside
    // iterate(), never inside the constructor. What it throws is thrown on by that iterate().
    using GlobalHandler =
        std::function<void(uint32_t id, const char* type, const spa_dict* properties)>;
    using RemovedHandler = std::function<void(uint32_t id)>;

    // Connects to the daemon that the environment names or, with a descriptor, to that remote. The
    // descriptor is closed exactly once: when the connection ends, or here when connecting fails.
    // Throws the text of the step that failed, with everything released.
    PipeWireConnection(const PipeWireConnectionTexts& texts,
                       GlobalHandler onGlobal,
                       UniqueFd remoteFd = UniqueFd(),
                       PipeWireScheduling scheduling = PipeWireScheduling::kNormal);
    ~PipeWireConnection();
    // From now on hears of every global that goes; same rules as for GlobalHandler.
    void setRemovedHandler(RemovedHandler onRemoved);
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    // One round of the loop; waits for at most `timeoutMs` for something to happen. Throws what a
    // callback kept by keepFailure().
    void iterate(int timeoutMs);
    // Empty until the connection itself reported an error (a daemon that died).
    const std::string& coreError() const;

    // For the body of a C callback that runs inside iterate(): an exception doesn't cross the C
    // frames but is thrown by iterate() as soon as the round is over. The first of a round counts.
    template <typename Call>
    void keepFailure(Call&& call) noexcept {
        try {
            call();
        } catch (...) {
            storeFailure(std::current_exception());
        }
    }

    // Readable (poll(2)) while iterate(0) would find something to do. Borrowed.
    int descriptor() const;
    // Makes descriptor() readable until the next round. Any thread, PipeWire's data thread
    // included: it neither waits nor allocates. For the lifetime of this object only.
    void wake() noexcept;

    // Runs `handler` once, inside an iterate(), when the daemon has answered all that was sent to
    // it before: the globals of the registry, for one, have then been announced. In the order of
    // the calls; same rules as for GlobalHandler. On a remote that is shared with an earlier
    // connection answers to that one may be taken for ours.
    void whenAnswered(std::function<void()> handler);

    pw_core* core() const;
    pw_registry* registry() const;
    pw_loop* loop() const;

  private:
    struct Handles;

    void connect(const PipeWireConnectionTexts& texts,
                 UniqueFd remoteFd,
                 PipeWireScheduling scheduling);
    void storeFailure(std::exception_ptr failure) noexcept;

    std::unique_ptr<Handles> handles_;
};

// The value of `key`, or null.
const char* pipeWireProperty(const spa_dict* properties, const char* key);
// Whether this version of the library, as from 1.2 on, fills the queue of a stream that is
// connected without PW_STREAM_FLAG_RT_PROCESS inside the rounds of its owner's loop: what comes
// between two rounds is lost or late, however long the queue. With the flag the data thread fills
// it, and the owner empties it after each round. The process callback then runs on the data thread
// too: nothing but wake() belongs into it. Earlier versions fill the queue on the data thread
// without the flag, and call back inside the owner's rounds.
bool pipeWireRunsStreamsOnTheLoop();
// Whether a global is a node ("PipeWire:Interface:Node").
bool isPipeWireNode(const char* type);

}  // namespace pelora
