// The text of an FFmpeg error code.
#pragma once

#include <string>

namespace pelora {

// av_strerror() into a buffer of 64 bytes. Any thread.
std::string avErrorString(int error);

}  // namespace pelora
