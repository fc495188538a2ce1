// The desktop's part of the portal, for tests: answers the Share dialog as it is told.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rig {

// One stream of an answer. `properties` is GVariant text, e.g. "{'size': <(640, 480)>}".
struct PortalStream {
    uint32_t nodeId = 0;
    std::string properties = "{}";
};

// How the user answers. `response` 0 accepts, 1 cancels, 2 is a failure.
struct PortalAnswer {
    uint32_t response = 0;
    std::vector<PortalStream> streams;
};

// An org.freedesktop.impl.portal.ScreenCast (version 4) under the name
// org.freedesktop.impl.portal.desktop.test, on a connection and a thread of its own. Any thread.
class PortalBackend {
  public:
    // Throws std::runtime_error when the bus isn't there or the name is taken.
    PortalBackend(const std::string& busAddress, uint32_t cursorModes);
    // Leaves the bus, as a crash would.
    ~PortalBackend();
    PortalBackend(const PortalBackend&) = delete;
    PortalBackend& operator=(const PortalBackend&) = delete;

    // For every dialog from now on; dialogs are answered at once unless they are held.
    void setAnswer(PortalAnswer answer);
    // Dialogs stay open from now on, until answerHeldDialogs().
    void holdDialogs();
    // Answers what is open and goes on answering at once.
    void answerHeldDialogs();

    // Ends all sessions as a desktop does when the user stops sharing.
    void closeSessions();

    // How many dialogs were opened so far, and how many the application closed itself.
    int dialogCount() const;
    int closedDialogCount() const;
    // Sessions that exist now.
    int sessionCount() const;
    // What the last SelectSources call asked for.
    uint32_t requestedTypes() const;
    uint32_t requestedCursorMode() const;
    bool requestedMultiple() const;

    // The process that owns a name on the bus; 0: nobody.
    uint32_t nameOwner(const std::string& name) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace rig
