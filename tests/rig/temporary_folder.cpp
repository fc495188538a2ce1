#include "rig/temporary_folder.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "rig/child_process.h"

namespace rig {
namespace {

constexpr std::chrono::seconds kLongestRemoval{5};

}  // namespace

TemporaryFolder::TemporaryFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/mr-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // The portal's documents are a file system that is mounted in the folder; the program behind it
    // ends with its bus, and lets go of it a moment later.
    waitUntil(
        [this] {
            std::error_code failure;
            std::filesystem::remove_all(path_, failure);
            return !failure;
        },
        kLongestRemoval);
}

}  // namespace rig
