#include "camera/camera_devices.h"

#include <fcntl.h>

#include <cstdio>
#include <memory>
#include <string>

namespace pelora {
namespace {

constexpr int kNameBytes = 256;

struct FileCloser {
    void operator()(FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The first line of a sysfs name file, or `fallback`.
std::string deviceName(const std::string& path, const std::string& fallback) {
    const FilePtr file(std::fopen(path.c_str(), "re"));
    char line[kNameBytes];
    if (!file || std::fgets(line, sizeof line, file.get()) == nullptr) {
        return fallback;
    }
    std::string name = line;
    if (name.ends_with('\n')) {
        name.pop_back();
    }
    return name;
}

}  // namespace

std::vector<CameraDeviceRecord> listV4l2CameraDevices(const V4l2Folders& folders) {
    std::vector<CameraDeviceRecord> devices;
    for (const std::string& node : v4l2CaptureNodes(O_RDONLY, folders)) {
        const std::string name = deviceName(folders.sysfs + "/" + node + "/name", node);
        devices.push_back({folders.dev + "/" + node, name, name, node, node});
    }
    return devices;
}

}  // namespace pelora
