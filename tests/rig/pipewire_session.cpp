#include "rig/pipewire_session.h"

#include <sys/stat.h>
#include <stdexcept>
#include <utility>

#include "rig/pipewire_registry.h"

namespace rig {
namespace {

void require(bool condition, const std::string& what) {
    if (!condition) {
        throw std::runtime_error("PipeWire rig: " + what);
    }
}

// The servers have deadlines of 20 ms: on a busy machine they go before it, where that is allowed
// (nice only complains where it isn't).
std::vector<std::string> urgently(std::vector<std::string> command) {
    command.insert(command.begin(), {"nice", "-n", "-15"});
    return command;
}

bool exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

}  // namespace

bool PipeWireSession::available() {
    for (const char* program : {"dbus-daemon", "pipewire", "wireplumber", "pw-cli"}) {
        if (!haveProgram(program)) {
            return false;
        }
    }
    return true;
}

PipeWireSession::PipeWireSession() : PipeWireSession(Options()) {}

PipeWireSession::PipeWireSession(Options options) {
    const std::string bus = "unix:path=" + file("bus");
    const std::pair<const char*, std::string> variables[] = {
        {"XDG_RUNTIME_DIR", folder_.path()},
        {"HOME", folder_.path()},
        {"XDG_STATE_HOME", file("state")},
        {"XDG_CONFIG_HOME", file("config")},
        {"XDG_CACHE_HOME", file("cache")},
        {"DBUS_SESSION_BUS_ADDRESS", bus},
        // No system bus: neither rtkit nor anything else outside of the folder.
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + file("no-system-bus")},
    };
    for (const auto& [name, value] : variables) {
        variables_.push_back(std::make_unique<ScopedVariable>(name, value.c_str()));
    }
    for (const char* name : {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_LATENCY"}) {
        variables_.push_back(std::make_unique<ScopedVariable>(name, nullptr));
    }
    if (!options.daemon) {
        return;
    }
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + bus},
        Environment{}, file("bus.log"));
    require(waitUntil([&] { return exists(file("bus")); }, kStartTimeout),
            "the bus doesn't come up");
    daemon_ =
        std::make_unique<ChildProcess>(urgently({"pipewire"}), Environment{}, file("pipewire.log"));
    require(waitUntil([&] { return exists(file("pipewire-0")); }, kStartTimeout),
            "the daemon doesn't come up");
    if (options.sessionManager) {
        manager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"wireplumber"},
                                                  Environment{}, file("wireplumber.log"));
        // The last thing that it makes at its start: only then does it link streams.
        require(waitUntil([] { return PipeWireRegistry().hasMetadata("default"); }, kStartTimeout),
                "the session manager doesn't come up");
    }
}

PipeWireSession::~PipeWireSession() = default;

PipeWireNode PipeWireSession::addNullSink(const std::string& name,
                                          const std::string& positions,
                                          const std::string& extraProperties) {
    runForOutput({"pw-cli", "create-node", "adapter",
                  "{ factory.name=support.null-audio-sink node.name=" + name +
                      " media.class=Audio/Sink object.linger=true audio.position=[" + positions +
                      "] " + extraProperties + " }"});
    return waitForNode(name);
}

std::unique_ptr<ChildProcess> PipeWireSession::startTone(
    const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {RIG_TONE_SOURCE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(urgently(command),
                                          Environment{{"PIPEWIRE_CONFIG_NAME", "client-rt.conf"}},
                                          file("tone.log"));
}

std::unique_ptr<ChildProcess> PipeWireSession::startSource(const std::string& name,
                                                           std::vector<std::string> arguments,
                                                           PipeWireNode& node) {
    arguments.insert(arguments.end(), {"--name", name});
    auto source = startTone(arguments);
    node = waitForNode(name);
    return source;
}

std::vector<PipeWireNode> PipeWireSession::nodes() const {
    return PipeWireRegistry().nodes();
}

PipeWireNode PipeWireSession::waitForNode(const std::string& name) const {
    PipeWireNode found;
    const bool there = waitUntil([&] {
        for (const PipeWireNode& node : nodes()) {
            if (node.name == name) {
                found = node;
                return true;
            }
        }
        return false;
    });
    require(there, "no node " + name);
    return found;
}

void PipeWireSession::waitUntilGone(const std::string& name) const {
    const bool gone = waitUntil([&] {
        for (const PipeWireNode& node : nodes()) {
            if (node.name == name) {
                return false;
            }
        }
        return true;
    });
    require(gone, "node " + name + " stays");
}

}  // namespace rig
