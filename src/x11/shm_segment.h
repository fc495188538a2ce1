// One piece of SysV shared memory that the server has mapped too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "x11/x11_types.h"

namespace pelora {

// Lives on one thread at a time. Kept while it is large enough. It is marked for removal as soon as
// both sides have it, so that it goes with the last of them however this process ends.
class X11ShmSegment {
  public:
    // `display` must outlive this, and its server must have the MIT-SHM extension.
    explicit X11ShmSegment(X11Display* display) : display_(display) {}
    ~X11ShmSegment() { release(); }
    X11ShmSegment(const X11ShmSegment&) = delete;
    X11ShmSegment& operator=(const X11ShmSegment&) = delete;

    // Makes room for at least as many bytes; the old contents are lost with the old memory. Throws
    // "shmget failed for X11 shm capture segment", "shmat failed for X11 shm capture segment" and
    // "X11 shm capture error <code>: <text>"; there is no segment then.
    void require(size_t bytes);
    // Unmaps it here, and has the server do the same without waiting for it.
    void release() noexcept;

    // Null without a segment.
    uint8_t* memory() const { return memory_; }
    size_t capacity() const { return capacity_; }
    // The server's name for it.
    uint32_t id() const { return id_; }

  private:
    void attach(int shmid);

    X11Display* display_;
    uint8_t* memory_ = nullptr;
    size_t capacity_ = 0;
    uint32_t id_ = 0;
    bool attached_ = false;
};

}  // namespace pelora
