// Waiting for answers: by XCB where it may take as long as it takes, else by poll(2).
#include "x11/requests.h"

#include <X11/Xlib-xcb.h>
#include <poll.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/contract_error.h"
#include "x11/display.h"
#include "x11/display_state.h"

namespace pelora {
namespace {

constexpr std::array<const char*, 5> kPrefixes = {
    "X11 shm capture error ", "X11 composite capture error ", "X11 stacked capture error ",
    "X11 get image error ",   "X11 overlay error ",
};
constexpr size_t kErrorTextBytes = 256;
// How long an interrupted wait still hopes.
constexpr int kLastChanceMs = 40;

std::string errorText(X11Display* display, uint8_t errorCode) {
    const xcb_query_extension_reply_t* const shm =
        xcb_get_extension_data(x11ConnectionOf(display), &xcb_shm_id);
    if (shm != nullptr && shm->present != 0 && errorCode == shm->first_error) {
        // Xlib's words, which it knows only once its own part of the extension was used.
        return "BadShmSeg (invalid shared segment parameter)";
    }
    // From Xlib's tables: no request.
    std::array<char, kErrorTextBytes> text{};
    XGetErrorText(display, errorCode, text.data(), static_cast<int>(text.size()) - 1);
    return text.data();
}

}  // namespace

std::string x11ErrorMessage(X11Display* display, X11ErrorKind kind, uint8_t errorCode) {
    if (errorCode == 0) {
        return "";
    }
    return kPrefixes[static_cast<size_t>(kind)] + std::to_string(errorCode) + ": " +
           errorText(display, errorCode);
}

X11Requests::X11Requests(X11Display* display)
    : display_(display), connection_(XGetXCBConnection(display)), state_(x11StateOf(display)) {
    if (state_ != nullptr) {
        operation_ = std::unique_lock<std::recursive_mutex>(state_->operation);
    }
    x11RequireLiveDisplay(display);
    if (state_ != nullptr && state_->abandoned) {
        throwContractError(kX11NoAnswerMessage);
    }
}

X11Requests::~X11Requests() {
    takeEvents();
}

void X11Requests::takeEvent(const xcb_generic_event_t& event) {
    constexpr int kTypeBits = 0x7f;  // the other one: sent by a client
    if (state_ != nullptr && state_->pointerEvent != 0 &&
        (event.response_type & kTypeBits) == state_->pointerEvent) {
        ++state_->pointerChanges;
    }
}

void X11Requests::takeEvents() {
    while (const XcbPtr<xcb_generic_event_t> event{xcb_poll_for_queued_event(connection_)}) {
        takeEvent(*event);
    }
}

void X11Requests::readEvents() {
    while (const XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
        takeEvent(*event);
    }
    x11RequireLiveDisplay(display_);
}

bool X11Requests::interruptible() const {
    return state_ != nullptr && state_->wake;
}

void* X11Requests::wait(unsigned sequence, uint8_t& errorCode) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!interruptible()) {
        reply = xcb_wait_for_reply(connection_, sequence, &error);
    } else {
        // First, and not between looking for the answer and waiting for it: while XCB sends it also
        // reads what has come, and what was read makes no descriptor readable any more; nor does a
        // server of which it has noticed then that it is gone.
        xcb_flush(connection_);
        while (xcb_poll_for_reply(connection_, sequence, &reply, &error) == 0) {
            waitForData();
        }
    }
    if (const XcbPtr<xcb_generic_error_t> owner{error}) {
        errorCode = owner->error_code;
    } else if (reply == nullptr) {
        x11RequireLiveDisplay(display_);
    }
    return reply;
}

// Returns when there is something to read, or when nothing will ever come.
void X11Requests::waitForData() {
    std::array<pollfd, 2> descriptors{
        {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {state_->wake.get(), POLLIN, 0}}};
    const bool interrupted = state_->interrupted;
    const int ready =
        poll(descriptors.data(), interrupted ? 1 : 2, interrupted ? kLastChanceMs : -1);
    if (ready == 0) {
        state_->abandoned = true;
        throwContractError(kX11NoAnswerMessage);
    }
}

uint8_t X11Requests::errorOf(xcb_void_cookie_t cookie) {
    XcbPtr<xcb_generic_error_t> error;
    if (!interruptible()) {
        error.reset(xcb_request_check(connection_, cookie));
    } else {
        void* reply = nullptr;
        xcb_generic_error_t* found = nullptr;
        if (xcb_poll_for_reply(connection_, cookie.sequence, &reply, &found) == 0) {
            // That nothing went wrong is known when a later request is answered.
            answer<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection_));
            xcb_poll_for_reply(connection_, cookie.sequence, &reply, &found);
        }
        error.reset(found);
    }
    x11RequireLiveDisplay(display_);
    return error != nullptr ? error->error_code : uint8_t{0};
}

std::vector<xcb_atom_t> X11Requests::atoms(std::initializer_list<const char*> names) {
    std::map<std::string, uint32_t> ofForeignDisplay;
    auto& known = state_ != nullptr ? state_->atoms : ofForeignDisplay;
    std::vector<std::pair<const char*, xcb_intern_atom_cookie_t>> asked;
    for (const char* name : names) {
        if (known.count(name) == 0) {
            asked.emplace_back(
                name,
                xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name));
        }
    }
    for (const auto& [name, cookie] : asked) {
        if (const auto made = answer<xcb_intern_atom_reply_t>(cookie)) {
            known[name] = made->atom;
        }
    }
    std::vector<xcb_atom_t> result;
    for (const char* name : names) {
        result.push_back(known[name]);
    }
    return result;
}

void x11Forget(X11Display* display, xcb_void_cookie_t cookie) noexcept {
    xcb_discard_reply(x11ConnectionOf(display), cookie.sequence);
}

void x11Flush(X11Display* display) noexcept {
    const BrokenPipesIgnored brokenPipes;
    xcb_flush(x11ConnectionOf(display));
}

int x11EventDescriptor(X11Display* display) noexcept {
    return xcb_get_file_descriptor(x11ConnectionOf(display));
}

void x11PumpEvents(X11Display* display) {
    X11Requests(display).readEvents();
}

xcb_connection_t* x11ConnectionOf(X11Display* display) noexcept {
    return XGetXCBConnection(display);
}

bool x11HasExtension(X11Display* display, xcb_extension_t& extension) {
    const xcb_query_extension_reply_t* const data =
        xcb_get_extension_data(x11ConnectionOf(display), &extension);
    return data != nullptr && data->present != 0;
}

}  // namespace pelora
