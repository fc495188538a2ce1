// Writing to a descriptor whole, without a signal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelora {

// Whether that errno says that a file can't grow: the disk is full, or a quota or the largest size
// of a file is reached.
bool isNoRoom(int error);

// Writes all of `data` where the descriptor stands (`atBytes` is where that is), as often as it
// takes. 0, or the errno: EFBIG in place of SIGXFSZ.
int writeWhole(int fd, const uint8_t* data, size_t sizeBytes, int64_t atBytes);
// The same at a place, wherever the descriptor stands.
int writeWholeAt(int fd, const uint8_t* data, size_t sizeBytes, int64_t atBytes);

// Reads `sizeBytes` at a place. 0; the errno; or ENODATA where the file ends before.
int readWholeAt(int fd, uint8_t* data, size_t sizeBytes, int64_t atBytes);

}  // namespace pelora
