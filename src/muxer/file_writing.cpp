#include "muxer/file_writing.h"

#include <unistd.h>
#include <cerrno>

#include "base/file_size_limit.h"

namespace pelora {
namespace {

template <typename Write>
int repeat(size_t sizeBytes, int64_t atBytes, Write write) {
    if (atBytes + static_cast<int64_t>(sizeBytes) > largestFileBytes()) {
        return EFBIG;
    }
    size_t done = 0;
    while (done < sizeBytes) {
        const ssize_t written = write(done, sizeBytes - done);
        if (written < 0 && errno != EINTR) {
            return errno;
        }
        if (written == 0) {
            return EIO;  // no file system does it; a loop without an end is worse
        }
        done += written > 0 ? static_cast<size_t>(written) : 0;
    }
    return 0;
}

}  // namespace

bool isNoRoom(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

int writeWhole(int fd, const uint8_t* data, size_t sizeBytes, int64_t atBytes) {
    return repeat(sizeBytes, atBytes,
                  [&](size_t from, size_t count) { return ::write(fd, data + from, count); });
}

int writeWholeAt(int fd, const uint8_t* data, size_t sizeBytes, int64_t atBytes) {
    return repeat(sizeBytes, atBytes, [&](size_t from, size_t count) {
        return ::pwrite(fd, data + from, count, atBytes + static_cast<off_t>(from));
    });
}

int readWholeAt(int fd, uint8_t* data, size_t sizeBytes, int64_t atBytes) {
    size_t done = 0;
    while (done < sizeBytes) {
        const ssize_t count =
            ::pread(fd, data + done, sizeBytes - done, atBytes + static_cast<off_t>(done));
        if (count < 0 && errno != EINTR) {
            return errno;
        }
        if (count == 0) {
            return ENODATA;
        }
        done += count > 0 ? static_cast<size_t>(count) : 0;
    }
    return 0;
}

}  // namespace pelora
