// An application on a private X server: windows in known colours, over a connection of its own.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace rig {

struct Color {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;

    bool operator==(const Color&) const = default;
};

struct WindowSpec {
    int x = 0;
    int y = 0;
    int width = 200;
    int height = 150;
    // The four quarters: top left, top right, bottom left, bottom right.
    std::vector<Color> quarters = {};
    int borderWidth = 0;
    Color border{255, 0, 255};
    // Not touched by a window manager, as menus and tooltips are.
    bool overrideRedirect = false;
    unsigned long parent = 0;  // 0: the root
    std::string name = "";
};

// Lives on one thread. The colours are the windows' backgrounds, which the server itself paints
// whenever a part becomes visible: nothing has to run here. Made for servers of depth 24.
class X11Client {
  public:
    explicit X11Client(const std::string& displayName);
    ~X11Client();
    X11Client(const X11Client&) = delete;
    X11Client& operator=(const X11Client&) = delete;

    // Closes the connection, and with it the windows: for tests that kill their server, since Xlib
    // ends the process of everybody who is still connected.
    void disconnect();

    // Creates and maps a window; returns when it is viewable (ten seconds at most).
    unsigned long open(const WindowSpec& spec);
    void moveResize(unsigned long window, int x, int y, int width, int height);
    void raise(unsigned long window);
    void unmap(unsigned long window);
    void destroy(unsigned long window);
    // Asks the window manager to close a window, as a click on its close button does.
    void requestClose(unsigned long window);
    // Writes a property of 32-bit items, or of bytes with `format` 8, on the root window.
    void setRootProperty(const std::string& name,
                         const std::string& type,
                         int format,
                         const std::vector<unsigned long>& items);
    void deleteRootProperty(const std::string& name);

    // Does to the desktop what a compositor does that shows it by other means: every window's
    // pixels go to storage of their own, and the root window reads as its black background. For the
    // life of the connection.
    void takeWindowsOffTheRoot();

    bool isViewable(unsigned long window);
    // Where the window's inside begins on the root.
    std::pair<int, int> rootPosition(unsigned long window);
    // The window manager's list: empty without one.
    std::vector<unsigned long> windowList(const std::string& property);
    unsigned long rootWindow() const;
    std::vector<unsigned long> rootChildren();
    _XDisplay* display() const { return display_; }
    // Waits until the server has done all of the above.
    void sync();

  private:
    _XDisplay* display_;
};

}  // namespace rig
