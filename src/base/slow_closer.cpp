#include "base/slow_closer.h"

#include <unistd.h>

#include <exception>

namespace pelora {
namespace {

// More than a machine has devices; devices that come and go all day are closed by as many at a
// time.
constexpr size_t kMostClosing = 64;

}  // namespace

SlowCloser::~SlowCloser() {
    waitForAll();
}

void SlowCloser::waitForAll() {
    for (std::thread& thread : threads_) {
        thread.join();
    }
    threads_.clear();
}

void SlowCloser::close(UniqueFd fd) {
    if (threads_.size() >= kMostClosing) {
        waitForAll();
    }
    try {
        threads_.emplace_back([number = fd.get()] { ::close(number); });
        fd.release();
    } catch (const std::exception&) {
        // No thread could be had: the caller waits.
    }
}

}  // namespace pelora
