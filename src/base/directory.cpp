#include "base/directory.h"

#include <dirent.h>

#include <memory>

namespace pelora {
namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const noexcept { closedir(directory); }
};
using DirectoryPtr = std::unique_ptr<DIR, DirectoryCloser>;

}  // namespace

std::optional<std::vector<std::string>> directoryEntries(const std::string& path) {
    // opendir() itself opens with O_CLOEXEC.
    const DirectoryPtr directory(opendir(path.c_str()));
    if (!directory) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory.get())) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    return names;
}

}  // namespace pelora
