#include "writer_wire/message_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/clocks.h"
#include "base/contract_error.h"

namespace pelora {
namespace {

// Waits until the socket is ready; false when the time is over. A negative time is endless.
//
// In short waits, each of which counts as no longer than it was meant to be: a container that is
// frozen, or a virtual machine that is paused, stops both sides, and the one that wakes first would
// otherwise find that the other has been silent for as long as that lasted.
bool waitFor(int fd, short events, int timeoutMs) {
    constexpr int64_t kLongestWaitMs = 250;
    int64_t countedMs = 0;
    for (int64_t lookedMs = monotonicNowMs();;) {
        pollfd entry{fd, events, 0};
        const int64_t waitMs = timeoutMs < 0 ? -1 : std::min(timeoutMs - countedMs, kLongestWaitMs);
        const int ready = poll(&entry, 1, static_cast<int>(waitMs));
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            return true;  // the call that follows says what is wrong
        }
        const int64_t nowMs = monotonicNowMs();
        countedMs += std::min(nowMs - lookedMs, kLongestWaitMs);
        lookedMs = nowMs;
        if (timeoutMs >= 0 && countedMs >= timeoutMs) {
            return false;
        }
    }
}

// The same file under a number above standard error's: a host that closed one of its three standard
// descriptors gets that number for the next thing it opens, and whoever writes a message to
// standard error then writes into it. As it was where no other number is to be had.
UniqueFd awayFromStandard(UniqueFd fd) {
    if (fd.get() > STDERR_FILENO) {
        return fd;
    }
    UniqueFd moved(fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    return moved ? std::move(moved) : std::move(fd);
}

// Room for the one descriptor that a message may bring.
union ControlBuffer {
    cmsghdr alignment;
    char bytes[CMSG_SPACE(sizeof(int))];
};

void takeDescriptor(msghdr& header, UniqueFd* passed) {
    for (cmsghdr* control = CMSG_FIRSTHDR(&header); control != nullptr;
         control = CMSG_NXTHDR(&header, control)) {
        if (control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        // Room for one has, by its alignment, room for two; whatever came is owned.
        const size_t count = (control->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(control) + i * sizeof fd, sizeof fd);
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
    UniqueFd ours = awayFromStandard(UniqueFd(ends[0]));
    other = awayFromStandard(UniqueFd(ends[1]));
    return MessageSocket(std::move(ours));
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
