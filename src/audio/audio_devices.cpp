#include "audio/audio_devices.h"

#include <cstdlib>
#include <string_view>

#include "base/contract_error.h"
#include "pipewire/connection.h"

namespace pelora {
namespace {

constexpr std::string_view kPathPrefix = "pipewire-audio:";
constexpr int kListingRounds = 200;
constexpr int kRoundMs = 1;

std::string titleOf(const spa_dict* properties) {
    for (const char* key : {"node.description", "node.name"}) {
        if (const char* value = pipeWireProperty(properties, key)) {
            return value;
        }
    }
    return "Audio device";
}

}  // namespace

std::vector<AudioDeviceRecord> listPipeWireAudioDevices(int type) {
    if (type != 0 && type != 1) {
        throwContractError("listPipeWireAudioDevices type must be 0 (output) or 1 (input)");
    }
    const std::string_view wantedClass = type == 0 ? "Audio/Sink" : "Audio/Source";
    std::vector<AudioDeviceRecord> devices;
    PipeWireConnection connection(
        {"pw_main_loop_new failed for audio enumeration",
         "pw_context_new failed for audio enumeration",
         "pw_context_connect failed for audio enumeration",
         "pw_core_get_registry failed for audio enumeration"},
        [&](uint32_t id, const char* interfaceType, const spa_dict* properties) {
            if (!isPipeWireNode(interfaceType)) {
                return;
            }
            const char* mediaClass = pipeWireProperty(properties, "media.class");
            if (mediaClass != nullptr && mediaClass == wantedClass) {
                devices.push_back(
                    {std::string(kPathPrefix) + std::to_string(id), titleOf(properties)});
            }
        });
    for (int round = 0; round < kListingRounds; ++round) {
        connection.iterate(kRoundMs);
    }
    return devices;
}

uint32_t parsePipeWireAudioPath(const std::string& path) {
    if (path.compare(0, kPathPrefix.size(), kPathPrefix) != 0) {
        throwContractError("audio device path must start with pipewire-audio:");
    }
    const std::string digits = path.substr(kPathPrefix.size());
    if (digits.empty()) {
        throwContractError("audio device path requires node id");
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, 10);
    // Measured against the whole string, so that a NUL inside it isn't taken for its end.
    if (end == digits.c_str() || end != digits.c_str() + digits.size()) {
        throwContractError("audio device path node id must be an unsigned integer");
    }
    return static_cast<uint32_t>(value);
}

}  // namespace pelora
