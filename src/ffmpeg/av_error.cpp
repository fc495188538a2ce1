#include "ffmpeg/av_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace pelora {

std::string avErrorString(int error) {
    char text[64] = "";
    av_strerror(error, text, sizeof text);
    return text;
}

}  // namespace pelora
