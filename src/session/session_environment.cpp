#include "session/session_environment.h"

#include "base/contract_error.h"

namespace pelora {

std::string sessionKindToString(SessionKind kind) {
    switch (kind) {
        case SessionKind::X11:
            return "x11";
        case SessionKind::WaylandPortal:
            return "wayland-portal";
    }
    throwContractError("sessionKindToString received unsupported SessionKind");
}

}  // namespace pelora
