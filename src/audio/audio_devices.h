// The PipeWire audio nodes that can be recorded, and the paths that name them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/records.h"

namespace pelora {

// `type` 0 lists outputs (class Audio/Sink), 1 inputs (Audio/Source), in the order of the registry.
// Blocks the calling thread for up to about 200 ms. Throws "listPipeWireAudioDevices type must be 0
// (output) or 1 (input)", "pw_context_connect failed for audio enumeration" and its kin.
std::vector<AudioDeviceRecord> listPipeWireAudioDevices(int type);

// "pipewire-audio:<global id>" to the id. As lenient as strtoul; truncated to 32 bits.
uint32_t parsePipeWireAudioPath(const std::string& path);

}  // namespace pelora
