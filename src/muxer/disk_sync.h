// Brings a growing file to the disk while it is written.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>

#include "base/mutex.h"

namespace pelora {

// A thread that calls fdatasync(2) every other second, for the file first and then for its journal,
// so that a power cut costs seconds, not the half minute of the kernel. Whoever writes never waits
// for it. Construct and destroy on one thread; error() from any.
class DiskSync {
  public:
    static constexpr std::chrono::milliseconds kPeriod{2000};

    // Borrows both descriptors. The folder of `recordingPath` is brought to the disk too, once.
    // Throws std::system_error when there is no thread to be had.
    DiskSync(int fileDescriptor, int journalDescriptor, std::string recordingPath);
    ~DiskSync();
    DiskSync(const DiskSync&) = delete;
    DiskSync& operator=(const DiskSync&) = delete;

    // The errno with which the file's data couldn't be brought to the disk; 0 while all is well.
    int error() const { return error_; }
    // Waits for a call that is under way; none follows. The same errno: the kernel tells it once,
    // so that whoever syncs the descriptor from here on doesn't hear of it.
    int end();

  private:
    void run();
    bool endsWithin(std::chrono::milliseconds time);

    const int fileDescriptor_;
    const int journalDescriptor_;
    const std::string recordingPath_;
    std::atomic<int> error_{0};
    Mutex mutex_;
    bool ending_ GUARDED_BY(mutex_) = false;
    std::condition_variable_any wake_;
    std::thread thread_;  // last: it uses all the others
};

// What fdatasync() says of data that are lost: its errno, or 0, also where there is nothing to
// sync.
int syncData(int descriptor);
// Brings the entries of the folder that holds `path` to the disk.
void syncFolderOf(const std::string& path);

}  // namespace pelora
