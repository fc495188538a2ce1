#include "muxer/checksum.h"

extern "C" {
#include <libavutil/crc.h>
}

namespace pelora {

uint32_t checksumOf(const uint8_t* data, size_t sizeBytes, uint32_t before) {
    if (sizeBytes == 0) {
        return before;  // av_crc() reads on from a null pointer
    }
    return av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), before, data, sizeBytes);
}

}  // namespace pelora
