// A portal of a test's own: the real frontend, over a PipeWire session and our own backend.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rig/child_process.h"
#include "rig/pipewire_session.h"
#include "rig/portal_backend.h"

namespace rig {

// While it lives, this process's environment leads to it. One at a time in a process.
class PortalSession {
  public:
    // Bits: hidden 1, embedded 2, metadata 4. Throws std::runtime_error when a server doesn't come
    // up in a minute.
    explicit PortalSession(uint32_t cursorModes = 7);
    ~PortalSession();
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // Whether this machine has the programs; a test skips itself otherwise.
    static bool available();

    PipeWireSession& pipeWire() { return pipeWire_; }
    PortalBackend& backend() { return *backend_; }
    ChildProcess& frontend() { return *frontend_; }
    // Ends and starts both again; dialogs and sessions are lost.
    void restart();
    // Makes the backend leave the bus, as a crash would.
    void endBackend() { backend_.reset(); }
    // Ends the frontend as a crash would.
    void endFrontend() { frontend_->kill(); }

  private:
    void start();

    const uint32_t cursorModes_;
    PipeWireSession pipeWire_;
    std::unique_ptr<PortalBackend> backend_;
    std::unique_ptr<ChildProcess> frontend_;
};

}  // namespace rig
