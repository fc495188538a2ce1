// Writing to a descriptor whole, without a signal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelora {

// The largest size that this process may give a file (RLIMIT_FSIZE), looked up anew each time;
// writing beyond it would raise SIGXFSZ, which ends the process.
int64_t largestFileBytes();

// Writes all of `data` where the descriptor stands (`atBytes` is where that is), as often as it
// takes. 0, or the errno: EFBIG in place of SIGXFSZ.
int writeWhole(int fd, const uint8_t* data, size_t sizeBytes, int64_t atBytes);
// The same at a place, wherever the descriptor stands.
int writeWholeAt(int fd, const uint8_t* data, size_t sizeBytes, int64_t atBytes);

// Reads `sizeBytes` at a place. 0; the errno; or ENODATA where the file ends before.
int readWholeAt(int fd, uint8_t* data, size_t sizeBytes, int64_t atBytes);

}  // namespace pelora
