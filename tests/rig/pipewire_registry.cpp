#include "rig/pipewire_registry.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "pipewire/connection.h"
#include "pipewire/stream_handles.h"
#include "rig/pipewire_session.h"

namespace rig {
namespace {

using pelora::pipeWireProperty;

std::string textOf(const spa_dict* properties, const char* key) {
    const char* value = pipeWireProperty(properties, key);
    return value == nullptr ? "" : value;
}

uint32_t numberOf(const spa_dict* properties, const char* key) {
    const std::string text = textOf(properties, key);
    return text.empty() ? PW_ID_ANY : static_cast<uint32_t>(std::stoul(text));
}

struct RoundTrip {
    int wanted = 0;
    bool done = false;
};

void onDone(void* data, uint32_t id, int sequence) noexcept {
    auto& trip = *static_cast<RoundTrip*>(data);
    trip.done = trip.done || (id == PW_ID_CORE && sequence == trip.wanted);
}

// Everything that was sent before has been handled by the daemon, and its answers have come.
void roundTrip(pelora::PipeWireConnection& connection) {
    static const pw_core_events kEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.done = onDone;
        return events;
    }();
    RoundTrip trip;
    pelora::SpaHook hook;
    pw_core_add_listener(connection.core(), hook.get(), &kEvents, &trip);
    trip.wanted = pw_core_sync(connection.core(), PW_ID_CORE, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!trip.done) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("PipeWire rig: the daemon doesn't answer");
        }
        connection.iterate(10);
    }
}

const pelora::PipeWireConnectionTexts kTexts = {"no loop", "no context", "no daemon",
                                                "no registry"};

struct ProxyDeleter {
    void operator()(void* proxy) const noexcept { pw_proxy_destroy(static_cast<pw_proxy*>(proxy)); }
};

}  // namespace

PipeWireRegistry::PipeWireRegistry() {
    pelora::PipeWireConnection connection(
        kTexts, [this](uint32_t id, const char* type, const spa_dict* properties) {
            if (pelora::isPipeWireNode(type)) {
                nodes_.push_back(
                    {id, textOf(properties, "object.serial"), textOf(properties, "node.name"),
                     textOf(properties, "media.class"), numberOf(properties, "client.id")});
            } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
                metadata_.push_back(textOf(properties, "metadata.name"));
            } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
                linkTargets_.push_back(numberOf(properties, "link.input.node"));
                linkOrigins_.push_back(numberOf(properties, "link.output.node"));
            }
        });
    roundTrip(connection);
}

bool PipeWireRegistry::hasMetadata(const std::string& name) const {
    return std::find(metadata_.begin(), metadata_.end(), name) != metadata_.end();
}

bool PipeWireRegistry::hasLinkInto(uint32_t nodeId) const {
    return std::find(linkTargets_.begin(), linkTargets_.end(), nodeId) != linkTargets_.end();
}

bool PipeWireRegistry::hasLinkFrom(uint32_t nodeId) const {
    return std::find(linkOrigins_.begin(), linkOrigins_.end(), nodeId) != linkOrigins_.end();
}

void sendStreamError(const std::string& mediaClass, const std::string& message) {
    const PipeWireRegistry graph;
    const auto node =
        std::find_if(graph.nodes().begin(), graph.nodes().end(),
                     [&](const PipeWireNode& each) { return each.mediaClass == mediaClass; });
    if (node == graph.nodes().end()) {
        throw std::runtime_error("PipeWire rig: no " + mediaClass);
    }
    pelora::PipeWireConnection connection(kTexts, [](uint32_t, const char*, const spa_dict*) {});
    const std::unique_ptr<pw_registry, ProxyDeleter> registry(
        pw_core_get_registry(connection.core(), PW_VERSION_REGISTRY, 0));
    const std::unique_ptr<pw_client, ProxyDeleter> client(static_cast<pw_client*>(pw_registry_bind(
        registry.get(), node->clientId, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0)));
    pw_client_error(client.get(), node->id, -EIO, message.c_str());
    roundTrip(connection);
}

void destroyNode(uint32_t id) {
    pelora::PipeWireConnection connection(kTexts, [](uint32_t, const char*, const spa_dict*) {});
    const std::unique_ptr<pw_registry, ProxyDeleter> registry(
        pw_core_get_registry(connection.core(), PW_VERSION_REGISTRY, 0));
    pw_registry_destroy(registry.get(), id);
    roundTrip(connection);
}

}  // namespace rig
