#include "muxer/disk_sync.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

#include "base/unique_fd.h"

namespace pelora {

int syncData(int descriptor) {
    while (fdatasync(descriptor) != 0) {
        if (errno != EINTR) {
            // Others mean that this kind of file knows no syncing.
            return errno == EIO || errno == ENOSPC || errno == EDQUOT ? errno : 0;
        }
    }
    return 0;
}

void syncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const UniqueFd descriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (descriptor) {
        fsync(descriptor.get());
    }
}

DiskSync::DiskSync(int fileDescriptor, int journalDescriptor, std::string recordingPath)
    : fileDescriptor_(fileDescriptor),
      journalDescriptor_(journalDescriptor),
      recordingPath_(std::move(recordingPath)) {
    // The process's signals are for its other threads.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

DiskSync::~DiskSync() {
    end();
}

int DiskSync::end() {
    {
        const MutexLock lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    return error_;
}

bool DiskSync::endsWithin(std::chrono::milliseconds time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    const MutexLock lock(mutex_);
    while (!ending_) {
        if (wake_.wait_until(mutex_, deadline) == std::cv_status::timeout) {
            return ending_;
        }
    }
    return true;
}

void DiskSync::run() {
    bool folderSynced = false;
    while (error_ == 0 && !endsWithin(kPeriod)) {
        error_ = syncData(fileDescriptor_);
        // Whoever ends this waits for it: the file is synced once more, and the journal goes.
        if (endsWithin(std::chrono::milliseconds(0))) {
            return;
        }
        syncData(journalDescriptor_);
        if (!std::exchange(folderSynced, true)) {
            syncFolderOf(recordingPath_);
        }
    }
}

}  // namespace pelora
