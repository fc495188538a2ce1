// Memory of exactly the size asked for, so that the first byte beyond is seen: by the address
// sanitizer, which also sees the one before; without it, by the page behind that may not be
// touched.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace pelora_test {

class ExactBuffer {
  public:
#ifdef MEDIARECORDER_SANITIZED
    explicit ExactBuffer(size_t size) : bytes_(new uint8_t[size]()), size_(size) {}
#else
    explicit ExactBuffer(size_t size) : bytes_(guarded(size)), size_(size) {}
#endif

    uint8_t* data() {
        return bytes_.get();
    }
    const uint8_t* data() const {
        return bytes_.get();
    }
    size_t size() const {
        return size_;
    }
    void randomise(std::mt19937& random) {
        for (size_t i = 0; i < size_; ++i) {
            bytes_[i] = static_cast<uint8_t>(random());
        }
    }
    std::vector<uint8_t> copy() const {
        return {data(), data() + size_};
    }

  private:
#ifdef MEDIARECORDER_SANITIZED
    using Bytes = std::unique_ptr<uint8_t[]>;
#else
    struct Unmap {
        void* mapping = nullptr;
        size_t mappedBytes = 0;
        void operator()(uint8_t*) const noexcept { munmap(mapping, mappedBytes); }
    };
    using Bytes = std::unique_ptr<uint8_t[], Unmap>;

    static Bytes guarded(size_t size) {
        const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t usable = (size + page - 1) / page * page;
        void* const mapping = mmap(nullptr, usable + page, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) {
            throw std::bad_alloc();
        }
        auto* const start = static_cast<uint8_t*>(mapping);
        Bytes bytes(start + usable - size, Unmap{mapping, usable + page});
        if (mprotect(start + usable, page, PROT_NONE) != 0) {
            throw std::bad_alloc();
        }
        return bytes;
    }
#endif

    Bytes bytes_;
    size_t size_;
};

}  // namespace pelora_test
