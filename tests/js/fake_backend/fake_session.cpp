// The session of FakeMediaRecorder.node: FAKE_X11 and FAKE_PORTAL say what can be reached.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "detection/async_reselection.h"
#include "detection/backend_factory.h"
#include "detection/detect_session_environment.h"
#include "fake_backend.h"

namespace pelora {
namespace {

bool isOne(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

SessionProbes systemSessionProbes() {
    SessionProbes probes;
    probes.environmentVariable = [](const char* name) { return std::getenv(name); };
    probes.x11Display = [] { return isOne("FAKE_X11"); };
    probes.portal = [] { return isOne("FAKE_PORTAL"); };
    probes.portalApiVersion = [] { return isOne("FAKE_PORTAL") ? 1 : 0; };
    return probes;
}

std::unique_ptr<SessionBackend> createSessionBackend(const SessionEnvironmentInfo& environment,
                                                     RecorderEvents& events) {
    return std::make_unique<FakeBackend>(environment, events);
}

void reselectCaptureSourceAsync(SessionBackend& backend,
                                const std::string& kind,
                                bool embeddedPointer,
                                std::function<void(std::string)> completion) {
    static_cast<FakeBackend&>(backend).reselectCaptureSourceAsync(kind, embeddedPointer,
                                                                  std::move(completion));
}

}  // namespace pelora
