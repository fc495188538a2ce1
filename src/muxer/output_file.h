// The file that libavformat writes into: opened, measured and closed by us.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "muxer/checksum.h"

struct AVIOContext;

namespace pelora {

// A regular file or a device, for writing. Lives on the muxer's thread.
//
// A file is held by flock(2) while it is open, so that no second recording and no recovery takes
// it. Room is kept in it ahead of what is written (fallocate(2) behind the end): whoever asks
// keepRoom() before each packet can still write the index when the disk is full.
class OutputFile {
  public:
    // Creates the file, or empties the one that is there. Anything else than a file or a device (a
    // FIFO, a socket, a folder), and a file that another recording holds, is refused at once, as it
    // stands: "avio_open failed". Never waits.
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Borrowed; ends with this. Its `error` is the first that a write met.
    AVIOContext* io() { return io_.get(); }
    int descriptor() const { return fd_.get(); }
    bool isRegular() const { return regular_; }

    // Whether the file can grow to `sizeBytes`; keeps the room, where the file system can, so that
    // writing so far meets no full disk. False, with errno: ENOSPC, EDQUOT, or EFBIG at the file
    // system's or the process's (RLIMIT_FSIZE) largest size. Always true for a device.
    bool keepRoom(int64_t sizeBytes);
    // Gives back what is kept beyond the last byte written.
    void giveBackRoom() noexcept;

    // CRC-32 of everything written since the last call, in the order of writing.
    uint32_t takeChecksum();

    // Lets libavformat write again after a write that failed.
    void forgetFailure();

    // Flushes what is buffered and closes. Throws "write failed for output file: ..." or "close
    // failed for output file: ..." (file systems of the network tell the fate of earlier writes
    // only here).
    void close();

  private:
    struct IoDeleter {
        void operator()(AVIOContext* io) const noexcept;
    };

    // For libavformat: counts or the negative of an AVERROR.
    int write(const uint8_t* data, int sizeBytes) noexcept;
    int64_t seek(int64_t offset, int whence) noexcept;
    bool reserve(int64_t sizeBytes) noexcept;

    UniqueFd fd_;
    bool regular_ = false;
    bool canReserve_ = true;
    int64_t positionBytes_ = 0;
    int64_t endBytes_ = 0;       // of what was written
    int64_t reservedBytes_ = 0;  // from the file's start
    uint32_t checksum_ = kChecksumStart;
    std::unique_ptr<AVIOContext, IoDeleter> io_;
};

}  // namespace pelora
