#include "failing_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace rig {

FailingCalls& failingCalls() {
    static FailingCalls calls;
    return calls;
}

void resetFailingCalls() {
    FailingCalls& calls = failingCalls();
    calls.closeError = 0;
    calls.reserveError = 0;
    calls.syncError = 0;
    calls.statvfsError = 0;
    calls.bytesUntilFull = -1;
    calls.syncs = 0;
    calls.syncsBeforeFolder = -1;
    calls.syncWaits = false;
}

namespace {

int fail(int error) {
    errno = error;
    return -1;
}

bool isFile(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace
}  // namespace rig

// The names are the linker's.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
int __real_close(int fd);
int __real_fallocate(int fd, int mode, off_t offset, off_t length);
int __real_fdatasync(int fd);
int __real_fstatvfs(int fd, struct statvfs* disk);
int __real_fsync(int fd);
ssize_t __real_pwrite(int fd, const void* data, size_t count, off_t offset);

int __wrap_close(int fd) {
    const int error = rig::failingCalls().closeError;
    const bool fails = error != 0 && rig::isFile(fd);
    const int result = __real_close(fd);
    return fails ? rig::fail(error) : result;
}

int __wrap_fallocate(int fd, int mode, off_t offset, off_t length) {
    const int error = rig::failingCalls().reserveError;
    return error != 0 ? rig::fail(error) : __real_fallocate(fd, mode, offset, length);
}

int __wrap_fdatasync(int fd) {
    rig::FailingCalls& calls = rig::failingCalls();
    ++calls.syncs;
    while (calls.syncWaits) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return calls.syncError != 0 ? rig::fail(calls.syncError) : __real_fdatasync(fd);
}

int __wrap_fsync(int fd) {
    rig::FailingCalls& calls = rig::failingCalls();
    int notYet = -1;
    calls.syncsBeforeFolder.compare_exchange_strong(notYet, calls.syncs);
    return __real_fsync(fd);
}

int __wrap_fstatvfs(int fd, struct statvfs* disk) {
    const int error = rig::failingCalls().statvfsError;
    return error != 0 ? rig::fail(error) : __real_fstatvfs(fd, disk);
}

ssize_t __wrap_pwrite(int fd, const void* data, size_t count, off_t offset) {
    std::atomic<int64_t>& left = rig::failingCalls().bytesUntilFull;
    if (left < 0) {
        return __real_pwrite(fd, data, count, offset);
    }
    const auto some = std::min(count, static_cast<size_t>(left.load()));
    if (some == 0) {
        return rig::fail(ENOSPC);
    }
    left -= static_cast<int64_t>(some);
    return __real_pwrite(fd, data, some, offset);
}
}
// NOLINTEND(bugprone-reserved-identifier)
