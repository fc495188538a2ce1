// A PipeWire of a test's own: bus, daemon and session manager in a private folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rig/child_process.h"
#include "rig/environment.h"
#include "rig/temporary_folder.h"

namespace rig {

// For the start of one server: a machine that is emulated on a busy one takes tens of seconds.
constexpr std::chrono::seconds kStartTimeout{60};

// What a node of the graph says about itself.
struct PipeWireNode {
    uint32_t id = 0;
    std::string serial;
    std::string name;
    std::string mediaClass;
    uint32_t clientId = 0;
};

// While it lives, XDG_RUNTIME_DIR, HOME and their kin of this process point into its folder, so
// that the code under test finds this PipeWire and no other. One at a time in a process.
class PipeWireSession {
  public:
    struct Options {
        bool daemon = true;
        bool sessionManager = true;
    };

    // Throws std::runtime_error when a server doesn't come up in a minute.
    PipeWireSession();
    explicit PipeWireSession(Options options);
    ~PipeWireSession();
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    // Whether this machine has the programs; a test skips itself otherwise.
    static bool available();

    // Makes a node that swallows sound (class Audio/Sink) and lives as long as the session.
    // `positions` is a list such as "FL FR". Waits until it stands in the graph.
    PipeWireNode addNullSink(const std::string& name,
                             const std::string& positions,
                             const std::string& extraProperties = "");
    // Starts the tone program with these arguments (see tone_source.cpp).
    std::unique_ptr<ChildProcess> startTone(const std::vector<std::string>& arguments);
    // Starts a tone as a source of this name and waits until it stands in the graph.
    std::unique_ptr<ChildProcess> startSource(const std::string& name,
                                              std::vector<std::string> arguments,
                                              PipeWireNode& node);

    std::vector<PipeWireNode> nodes() const;
    // Waits until there is (or no longer is) a node of this name; throws after ten seconds.
    PipeWireNode waitForNode(const std::string& name) const;
    void waitUntilGone(const std::string& name) const;

    ChildProcess& daemon() { return *daemon_; }
    ChildProcess& sessionManager() { return *manager_; }
    std::string file(const std::string& name) const { return folder_.file(name); }

  private:
    TemporaryFolder folder_;
    std::vector<std::unique_ptr<ScopedVariable>> variables_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> daemon_;
    std::unique_ptr<ChildProcess> manager_;
};

}  // namespace rig
