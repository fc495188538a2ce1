// Writing to somebody who may have gone.
#pragma once

#include <csignal>

namespace pelora {

// Keeps SIGPIPE from the calling thread, for code that writes to a socket without MSG_NOSIGNAL (XCB
// does): the write fails all the same. Node ignores the signal, until a program listens to it and
// stops listening; then it would end the host. Nothing of the process is changed, and a host that
// blocks it itself keeps what is pending. May be nested; lives on one thread.
class BrokenPipesIgnored {
  public:
    BrokenPipesIgnored() noexcept;
    ~BrokenPipesIgnored();
    BrokenPipesIgnored(const BrokenPipesIgnored&) = delete;
    BrokenPipesIgnored& operator=(const BrokenPipesIgnored&) = delete;

  private:
    bool blocked_ = false;  // by this object
};

}  // namespace pelora
