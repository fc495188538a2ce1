// The device paths by which portal streams are named: "portal-monitor:<PipeWire node id>".
#pragma once

#include <cstdint>
#include <string>

namespace pelora {

// The path of a stream, window streams included.
std::string portalMonitorPath(uint32_t nodeId);

// Stores the node id of a path. As lenient as strtoul (blanks, a sign), truncated to 32 bits.
// Throws "monitor path must start with portal-monitor:", "monitor path requires portal stream node
// id" or "monitor path node id must be an unsigned integer".
void parsePortalMonitorPath(const std::string& path, uint32_t& nodeId);

}  // namespace pelora
