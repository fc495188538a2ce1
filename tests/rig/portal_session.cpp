#include "rig/portal_session.h"

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace rig {
namespace {

constexpr char kFrontend[] = "/usr/libexec/xdg-desktop-portal";
constexpr char kFrontendName[] = "org.freedesktop.portal.Desktop";

}  // namespace

bool PortalSession::available() {
    return PipeWireSession::available() && access(kFrontend, X_OK) == 0;
}

PortalSession::PortalSession(uint32_t cursorModes) : cursorModes_(cursorModes) {
    std::filesystem::create_directory(pipeWire_.file("portals"));
    std::ofstream(pipeWire_.file("portals/test.portal"))
        << "[portal]\n"
           "DBusName=org.freedesktop.impl.portal.desktop.test\n"
           "Interfaces=org.freedesktop.impl.portal.ScreenCast;\n"
           "UseIn=test\n";
    start();
}

PortalSession::~PortalSession() = default;

void PortalSession::start() {
    // The backend first: the frontend asks at its start what it can do.
    backend_ = std::make_unique<PortalBackend>("unix:path=" + pipeWire_.file("bus"), cursorModes_);
    const Environment environment = {{"XDG_DESKTOP_PORTAL_DIR", pipeWire_.file("portals")},
                                     {"XDG_CURRENT_DESKTOP", "test"}};
    // A call to a frontend that has died makes the bus start another, without this environment:
    // that one is replaced.
    frontend_ = std::make_unique<ChildProcess>(std::vector<std::string>{kFrontend, "--replace"},
                                               environment, pipeWire_.file("frontend.log"));
    if (!waitUntil(
            [&] {
                return backend_->nameOwner(kFrontendName) ==
                       static_cast<uint32_t>(frontend_->pid());
            },
            kStartTimeout)) {
        throw std::runtime_error("portal rig: the frontend doesn't come up");
    }
}

void PortalSession::restart() {
    frontend_.reset();
    backend_.reset();
    start();
}

}  // namespace rig
