// The memory that a host shares with its recording writer, over a sealed memfd(2).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/unique_fd.h"

namespace pelora {

// A mapping, unmapped when destroyed. Not thread-safe.
class SharedMemory {
  public:
    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Makes memory of that size, which nobody can resize any more, and gives its descriptor to
    // `fd`. Throws "recording writer's memory could not be had: <error>".
    static SharedMemory create(size_t bytes, UniqueFd& fd);
    // Maps what another process made. Nothing is mapped when the descriptor isn't a memfd of at
    // least that size that is sealed against shrinking: reading behind its end would be SIGBUS.
    static SharedMemory map(const UniqueFd& fd, size_t bytes);

    explicit operator bool() const { return data_ != nullptr; }
    uint8_t* at(uint64_t offset) const { return data_ + offset; }
    size_t bytes() const { return bytes_; }

  private:
    SharedMemory(uint8_t* data, size_t bytes) : data_(data), bytes_(bytes) {}

    uint8_t* data_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace pelora
