#include "writer_wire/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/contract_error.h"
#include "base/file_size_limit.h"

namespace pelora {
namespace {

[[noreturn]] void fail(int error) {
    throwContractError("recording writer's memory could not be had: " +
                       std::generic_category().message(error));
}

uint8_t* mapShared(const UniqueFd& fd, size_t bytes) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    return memory == MAP_FAILED ? nullptr : static_cast<uint8_t*>(memory);
}

}  // namespace

SharedMemory::~SharedMemory() {
    if (data_ != nullptr) {
        munmap(data_, bytes_);
    }
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(bytes_, other.bytes_);
    return *this;
}

SharedMemory SharedMemory::create(size_t bytes, UniqueFd& fd) {
    // A memfd counts as a file.
    if (bytes > static_cast<uint64_t>(largestFileBytes())) {
        fail(EFBIG);
    }
    fd.reset(memfd_create("media-recorder", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd || ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0 ||
        fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        fail(errno);
    }
    uint8_t* memory = mapShared(fd, bytes);
    if (memory == nullptr) {
        fail(errno);
    }
    return {memory, bytes};
}

SharedMemory SharedMemory::map(const UniqueFd& fd, size_t bytes) {
    struct stat status {};
    const int seals = fd ? fcntl(fd.get(), F_GET_SEALS) : -1;
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || fstat(fd.get(), &status) != 0 ||
        status.st_size < 0 || static_cast<uint64_t>(status.st_size) < bytes) {
        return {};
    }
    uint8_t* memory = mapShared(fd, bytes);
    return memory == nullptr ? SharedMemory() : SharedMemory(memory, bytes);
}

}  // namespace pelora
