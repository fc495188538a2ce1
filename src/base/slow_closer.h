// Closing what takes the kernel long to close.
#pragma once

#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace pelora {

// Closes descriptors on threads of their own, at once: the kernel lets close(2) of an evdev device
// wait for some 30 ms, each. The destructor waits for all of them; so does a close() while there
// are many, as a thread that has ended keeps its stack until then.
class SlowCloser {
  public:
    SlowCloser() = default;
    ~SlowCloser();
    SlowCloser(const SlowCloser&) = delete;
    SlowCloser& operator=(const SlowCloser&) = delete;

    void close(UniqueFd fd);

  private:
    void waitForAll();

    std::vector<std::thread> threads_;
};

}  // namespace pelora
