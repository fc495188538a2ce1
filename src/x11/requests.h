// Requests whose errors come back with their answers. Only for .cpp files.
//
// Send what is wanted by XCB's own functions, all of it first and then take the answers in the same
// order: a flight of requests costs one round trip. Keep a flight below kX11FlightRequests, so that
// it fits the socket of a server that reads nothing at the moment.
#pragma once

#include <xcb/xcb.h>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "base/broken_pipe.h"
#include "x11/x11_handles.h"

namespace pelora {

struct X11DisplayState;

constexpr size_t kX11FlightRequests = 1024;

// Whose request it was; decides a message's first words.
enum class X11ErrorKind : uint8_t {
    ShmCapture,        // "X11 shm capture error <code>: <text>"
    CompositeCapture,  // "X11 composite capture error <code>: <text>"
    StackedCapture,    // "X11 stacked capture error <code>: <text>"
    GetImage,          // "X11 get image error <code>: <text>"
    Overlay,           // "X11 overlay error <code>: <text>"
};

// The words for the protocol's error code; empty for 0, which is none.
std::string x11ErrorMessage(X11Display* display, X11ErrorKind kind, uint8_t errorCode);

// A reply, or the code of the error that came instead.
template <typename Reply>
struct X11Answer {
    XcbPtr<Reply> reply;
    uint8_t errorCode = 0;

    explicit operator bool() const { return reply != nullptr; }
    const Reply* operator->() const { return reply.get(); }
};

// One thread's hold on a connection, for the length of an operation; other threads wait for it. May
// be nested. The operations throw kX11ConnectionLostMessage where the server has gone, and
// kX11NoAnswerMessage after an X11Interruption.
class X11Requests {
  public:
    explicit X11Requests(X11Display* display);
    // takeEvents()
    ~X11Requests();
    X11Requests(const X11Requests&) = delete;
    X11Requests& operator=(const X11Requests&) = delete;

    X11Display* display() const { return display_; }
    xcb_connection_t* connection() const { return connection_; }

    // Waits for the answer of a request that has one.
    template <typename Reply, typename Cookie>
    X11Answer<Reply> answer(Cookie cookie) {
        X11Answer<Reply> result;
        result.reply.reset(static_cast<Reply*>(wait(cookie.sequence, result.errorCode)));
        return result;
    }
    // The error code of a checked request that has no answer, 0 without an error. Costs a round
    // trip, unless the answer of a later request was taken already.
    uint8_t errorOf(xcb_void_cookie_t cookie);

    // Counts the events of the pointer's shape and throws away the others that came meanwhile, such
    // as those of the keyboard's mapping, which every client is sent. Doesn't wait.
    void takeEvents();
    // The same, reading what has come but not waiting for more.
    void readEvents();

    // The atom of each name, made where there is none yet.
    std::vector<xcb_atom_t> atoms(std::initializer_list<const char*> names);

  private:
    void takeEvent(const xcb_generic_event_t& event);
    void* wait(unsigned sequence, uint8_t& errorCode);
    void waitForData();
    bool interruptible() const;

    // A server that goes while it is written to fails the operation, and no more.
    const BrokenPipesIgnored brokenPipes_;
    X11Display* display_;
    xcb_connection_t* connection_;
    X11DisplayState* state_;
    std::unique_lock<std::recursive_mutex> operation_;
};

// What a frame source has between two pictures: readable when an event has come or the server has
// gone; taking it in throws kX11ConnectionLostMessage in the latter case.
int x11EventDescriptor(X11Display* display) noexcept;
void x11PumpEvents(X11Display* display);

// For what is released, perhaps while an exception flies or the server answers nobody: sends the
// requests that were made, and takes no answer.
void x11Forget(X11Display* display, xcb_void_cookie_t cookie) noexcept;
void x11Flush(X11Display* display) noexcept;
xcb_connection_t* x11ConnectionOf(X11Display* display) noexcept;

// Whether the server has the extension. Asks nobody: opening the display did.
bool x11HasExtension(X11Display* display, xcb_extension_t& extension);

}  // namespace pelora
