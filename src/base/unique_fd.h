// The owner of one file descriptor.
#pragma once

#include <utility>

namespace pelora {

// Closes its descriptor when destroyed. None is -1; 0 is a descriptor like any other.
// Move-only; not thread-safe, like the integer it holds.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Gives the descriptor away; the caller closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes what is held and takes `fd`.
    void reset(int fd = -1) noexcept;

  private:
    int fd_ = -1;
};

// Whether this process may open so many descriptors more. Others may take them meanwhile; any
// thread.
bool descriptorsAreLeft(int count) noexcept;

}  // namespace pelora
