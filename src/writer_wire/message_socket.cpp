#include "writer_wire/message_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/clocks.h"
#include "base/contract_error.h"

namespace pelora {
namespace {

// Waits until the socket is ready; false when the time is over. A negative time is endless.
bool waitFor(int fd, short events, int timeoutMs) {
    const int64_t endMs = monotonicNowMs() + timeoutMs;
    for (;;) {
        pollfd entry{fd, events, 0};
        const int64_t leftMs = timeoutMs < 0 ? -1 : endMs - monotonicNowMs();
        if (timeoutMs >= 0 && leftMs < 0) {
            return false;
        }
        const int ready = poll(&entry, 1, static_cast<int>(leftMs));
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            return true;  // the call that follows says what is wrong
        }
        if (ready == 0) {
            return false;
        }
    }
}

// Room for the one descriptor that a message may bring.
union ControlBuffer {
    cmsghdr alignment;
    char bytes[CMSG_SPACE(sizeof(int))];
};

void takeDescriptor(msghdr& header, UniqueFd* passed) {
    for (cmsghdr* control = CMSG_FIRSTHDR(&header); control != nullptr;
         control = CMSG_NXTHDR(&header, control)) {
        if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_RIGHTS &&
            control->cmsg_len == CMSG_LEN(sizeof(int))) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(control), sizeof fd);
            UniqueFd taken(fd);
            if (passed != nullptr) {
                *passed = std::move(taken);
            }
        }
    }
}

}  // namespace

MessageSocket MessageSocket::pair(UniqueFd& other) {
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        throwContractError("socketpair failed for recording writer: " +
                           std::generic_category().message(errno));
    }
    other.reset(ends[1]);
    return MessageSocket(UniqueFd(ends[0]));
}

bool MessageSocket::send(const void* message, size_t bytes, int timeoutMs, int passed) {
    iovec part{const_cast<void*>(message), bytes};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    ControlBuffer control{};
    if (passed >= 0) {
        header.msg_control = control.bytes;
        header.msg_controllen = sizeof control.bytes;
        cmsghdr* entry = CMSG_FIRSTHDR(&header);
        entry->cmsg_level = SOL_SOCKET;
        entry->cmsg_type = SCM_RIGHTS;
        entry->cmsg_len = CMSG_LEN(sizeof passed);
        std::memcpy(CMSG_DATA(entry), &passed, sizeof passed);
    }
    for (;;) {
        if (sendmsg(fd_.get(), &header, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
            return true;
        }
        const bool full = errno == EAGAIN || errno == EWOULDBLOCK;
        if (!full && errno != EINTR) {
            return false;
        }
        if (full && !waitFor(fd_.get(), POLLOUT, timeoutMs)) {
            return false;
        }
    }
}

Received MessageSocket::receive(
    void* buffer, size_t capacity, size_t& bytes, int timeoutMs, UniqueFd* passed) {
    for (;;) {
        iovec part{buffer, capacity};
        ControlBuffer control{};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control.bytes;
        header.msg_controllen = sizeof control.bytes;
        const ssize_t count = recvmsg(fd_.get(), &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (count > 0) {
            takeDescriptor(header, passed);
            bytes = static_cast<size_t>(count);
            return Received::kMessage;
        }
        if (count == 0) {
            return Received::kEnd;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd_.get(), POLLIN, timeoutMs)) {
                return Received::kNothing;
            }
            continue;
        }
        // A peer that ended with unread messages leaves ECONNRESET behind, once, in front of what
        // it had sent.
        if (errno != EINTR && errno != ECONNRESET) {
            return Received::kEnd;
        }
    }
}

}  // namespace pelora
