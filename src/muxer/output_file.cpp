#include "muxer/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/contract_error.h"
#include "base/file_size_limit.h"
#include "ffmpeg/av_handles.h"
#include "ffmpeg/compat.h"
#include "muxer/checksum.h"
#include "muxer/file_writing.h"

namespace pelora {
namespace {

constexpr int kBufferBytes = 64 * 1024;
// Kept in steps, so that one call serves for about a second.
constexpr int64_t kReserveStepBytes = int64_t{1024} * 1024;
// Where nothing can be kept, so much of the disk has to be free beside the index: others write too.
constexpr int64_t kSpareBytes = int64_t{512} * 1024;

bool canBeRecordedTo(mode_t mode) {
    return S_ISREG(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

// Looked at before it is opened, because opening is already something that a FIFO's reader sees.
bool isRefused(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && !canBeRecordedTo(status.st_mode);
}

}  // namespace

void OutputFile::IoDeleter::operator()(AVIOContext* io) const noexcept {
    AvIoContextDeleter()(io);
}

OutputFile::OutputFile(const std::string& path) {
    constexpr const char* kRefusal = "avio_open failed";
    if (isRefused(path)) {
        throwContractError(kRefusal);
    }
    // O_NONBLOCK for what took the path's place since; it means nothing to a file.
    constexpr int kFlags = O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    // Reading is only for a recovery after a write that failed.
    fd_.reset(open(path.c_str(), O_RDWR | kFlags, 0666));
    if (!fd_) {
        fd_.reset(open(path.c_str(), O_WRONLY | kFlags, 0666));
    }
    struct stat status {};
    if (!fd_ || fstat(fd_.get(), &status) != 0 || !canBeRecordedTo(status.st_mode)) {
        throwContractError(kRefusal);
    }
    regular_ = S_ISREG(status.st_mode);
    if (regular_) {
        // A file system without locks records all the same.
        if (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            throwContractError(kRefusal);
        }
        if (ftruncate(fd_.get(), 0) != 0) {
            throwContractError(kRefusal);
        }
    }
    fcntl(fd_.get(), F_SETFL, fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK);

    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer == nullptr) {
        throwContractError(kRefusal);
    }
    io_.reset(avio_alloc_context(
        buffer, kBufferBytes, 1, this, nullptr,
        [](void* file, ffmpeg::WrittenByte* data, int sizeBytes) {
            return static_cast<OutputFile*>(file)->write(data, sizeBytes);
        },
        [](void* file, int64_t offset, int whence) {
            return static_cast<OutputFile*>(file)->seek(offset, whence);
        }));
    if (!io_) {
        av_free(buffer);
        throwContractError(kRefusal);
    }
}

OutputFile::~OutputFile() {
    giveBackRoom();
}

int OutputFile::write(const uint8_t* data, int sizeBytes) noexcept {
    const auto count = static_cast<size_t>(sizeBytes);
    // libavformat counts what failed as written.
    const int64_t at = std::exchange(positionBytes_, positionBytes_ + sizeBytes);
    if (const int error = regular_ ? writeWholeAt(fd_.get(), data, count, at)
                                   : writeWhole(fd_.get(), data, count, at)) {
        return AVERROR(error);
    }
    endBytes_ = std::max(endBytes_, positionBytes_);
    checksum_ = checksumOf(data, count, checksum_);
    return sizeBytes;
}

int64_t OutputFile::seek(int64_t offset, int whence) noexcept {
    if ((whence & AVSEEK_SIZE) != 0) {
        return endBytes_;
    }
    const off_t reached = lseek(fd_.get(), offset, whence & ~AVSEEK_FORCE);
    if (reached < 0) {
        return AVERROR(errno);
    }
    positionBytes_ = reached;
    return reached;
}

bool OutputFile::reserve(int64_t sizeBytes) noexcept {
    const int64_t from = std::max(reservedBytes_, endBytes_);
    // libc's own call, not posix_fallocate(): that one writes zeros where the file system can't.
    while (fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, from, sizeBytes - from) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    reservedBytes_ = sizeBytes;
    return true;
}

bool OutputFile::keepRoom(int64_t sizeBytes) {
    if (!regular_) {
        return true;
    }
    if (sizeBytes > largestFileBytes()) {
        errno = EFBIG;
        return false;
    }
    if (sizeBytes <= reservedBytes_ || sizeBytes <= endBytes_) {
        return true;
    }
    if (canReserve_) {
        if (reserve(sizeBytes + kReserveStepBytes) || (isNoRoom(errno) && reserve(sizeBytes))) {
            return true;
        }
        if (isNoRoom(errno)) {
            return false;
        }
        canReserve_ = false;
    }
    // Looking is less than keeping, but mostly enough.
    struct statvfs disk {};
    if (fstatvfs(fd_.get(), &disk) != 0 || disk.f_blocks == 0) {
        return true;
    }
    const uint64_t missing = static_cast<uint64_t>(sizeBytes - endBytes_ + kSpareBytes);
    if (disk.f_bavail < missing / std::max<uint64_t>(disk.f_frsize, 1) + 1) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

void OutputFile::giveBackRoom() noexcept {
    if (!fd_ || reservedBytes_ <= endBytes_) {
        return;
    }
    // Cutting a file to the size that it has frees what lies behind it.
    if (ftruncate(fd_.get(), endBytes_) == 0) {
        reservedBytes_ = endBytes_;
    }
}

uint32_t OutputFile::takeChecksum() {
    return std::exchange(checksum_, kChecksumStart);
}

void OutputFile::forgetFailure() {
    io_->error = 0;
    positionBytes_ = avio_tell(io_.get());
}

void OutputFile::close() {
    avio_flush(io_.get());
    const int error = io_->error;
    giveBackRoom();
    io_.reset();
    const int closed = ::close(fd_.release());
    if (error < 0) {
        throwContractError(std::string("write failed for output file: ") +
                           std::strerror(AVUNERROR(error)));
    }
    if (closed != 0 && errno != EINTR) {
        throwContractError(std::string("close failed for output file: ") + std::strerror(errno));
    }
}

}  // namespace pelora
