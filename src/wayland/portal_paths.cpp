#include "wayland/portal_paths.h"

#include <cstdlib>

#include "base/contract_error.h"

namespace pelora {
namespace {

const std::string kPrefix = "portal-monitor:";

}  // namespace

std::string portalMonitorPath(uint32_t nodeId) {
    return kPrefix + std::to_string(nodeId);
}

void parsePortalMonitorPath(const std::string& path, uint32_t& nodeId) {
    if (path.rfind(kPrefix, 0) != 0) {
        throwContractError("monitor path must start with portal-monitor:");
    }
    const std::string digits = path.substr(kPrefix.size());
    if (digits.empty()) {
        throwContractError("monitor path requires portal stream node id");
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, 10);
    // Compared with the string's own end: a NUL inside the path is not its end.
    if (end == digits.c_str() || end != digits.c_str() + digits.size()) {
        throwContractError("monitor path node id must be an unsigned integer");
    }
    nodeId = static_cast<uint32_t>(value);
}

}  // namespace pelora
