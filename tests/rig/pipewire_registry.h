// A look at the PipeWire graph as it is now, by a client of the rig's own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rig {

struct PipeWireNode;

// Connects, asks for everything that is there, and has it when the constructor returns (by a round
// trip to the daemon). Throws std::runtime_error when there is no daemon.
class PipeWireRegistry {
  public:
    PipeWireRegistry();

    const std::vector<PipeWireNode>& nodes() const { return nodes_; }
    bool hasMetadata(const std::string& name) const;
    // Whether a link ends at this node.
    bool hasLinkInto(uint32_t nodeId) const;
    // Whether a link begins at this node.
    bool hasLinkFrom(uint32_t nodeId) const;

  private:
    std::vector<PipeWireNode> nodes_;
    std::vector<std::string> metadata_;
    std::vector<uint32_t> linkTargets_;
    std::vector<uint32_t> linkOrigins_;
};

// Tells the owner of the node of this class that it failed, as a session manager does. Throws when
// there is no such node.
void sendStreamError(const std::string& mediaClass, const std::string& message);
// Removes a node of the graph by force.
void destroyNode(uint32_t id);

}  // namespace rig
