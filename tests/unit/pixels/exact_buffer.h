// Memory of exactly the size asked for, so that the address sanitizer sees the first byte beyond.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace pelora_test {

class ExactBuffer {
  public:
    explicit ExactBuffer(size_t size) : bytes_(new uint8_t[size]()), size_(size) {}

    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    void randomise(std::mt19937& random) {
        for (size_t i = 0; i < size_; ++i) {
            bytes_[i] = static_cast<uint8_t>(random());
        }
    }
    std::vector<uint8_t> copy() const { return {data(), data() + size_}; }

  private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_;
};

}  // namespace pelora_test
