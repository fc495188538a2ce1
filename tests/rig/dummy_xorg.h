// An Xorg of a test's own with the dummy driver: a server with several monitors.
#pragma once

#include <string>
#include <vector>

#include "rig/temporary_folder.h"
#include "rig/x_server.h"

namespace rig {

// Sixteen outputs, DUMMY0 to DUMMY15. At the start only DUMMY0 is connected, with 1280x720 at 0, 0.
// Accepts connections when the constructor returns; ended by its pid in the destructor.
class DummyXorg {
  public:
    // Whether Xorg, its dummy driver and xrandr are there.
    static bool available();

    DummyXorg();

    // What DISPLAY takes, e.g. ":7".
    const std::string& displayName() const { return server_.displayName; }
    // Runs xrandr with these arguments.
    void xrandr(const std::vector<std::string>& arguments) const;
    // Connects an output (a dummy output is connected once it has a mode of its own) and shows this
    // mode on it, e.g. "1024x768", with its corner at x, y.
    void showOutput(const std::string& output, const std::string& mode, int x, int y) const;
    // Leaves the output connected, without a CRTC.
    void turnOff(const std::string& output) const { xrandr({"--output", output, "--off"}); }

  private:
    TemporaryFolder folder_;
    XServer server_;
};

}  // namespace rig
