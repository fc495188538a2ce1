// One end of the socket between a host and its recording writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/unique_fd.h"

namespace pelora {

// What receiving came to.
enum class Received {
    kMessage,
    kNothing,  // nothing came within the time
    kEnd,      // the other side is gone, and nothing of it is left to read
};

// Messages of a SOCK_SEQPACKET pair, whole or not at all. A peer that is gone never raises SIGPIPE.
// Not thread-safe.
class MessageSocket {
  public:
    MessageSocket() = default;
    explicit MessageSocket(UniqueFd fd) : fd_(std::move(fd)) {}

    // Makes both ends, closed on exec. Throws "socketpair failed for recording writer: <error>".
    static MessageSocket pair(UniqueFd& other);

    explicit operator bool() const { return static_cast<bool>(fd_); }
    void close() { fd_.reset(); }
    // To be waited on (poll(2)); borrowed.
    int descriptor() const { return fd_.get(); }

    // Sends one message, with a descriptor where `passed` isn't negative. False when the other side
    // is gone or, with a time-out in milliseconds (-1: none), took nothing for so long.
    bool send(const void* message, size_t bytes, int timeoutMs, int passed = -1);
    template <typename Message>
    bool sendWhole(const Message& message, int timeoutMs, int passed = -1) {
        return send(&message, sizeof message, timeoutMs, passed);
    }

    // Waits for a message of at most `capacity` bytes; a longer one arrives as one of `capacity`
    // bytes. A descriptor that comes with it lands in `passed`, closed on exec; where none is
    // expected (null) it is closed.
    Received receive(
        void* buffer, size_t capacity, size_t& bytes, int timeoutMs, UniqueFd* passed = nullptr);

  private:
    UniqueFd fd_;
};

}  // namespace pelora
