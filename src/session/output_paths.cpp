#include "session/output_paths.h"

#include <filesystem>
#include <system_error>

#include "base/contract_error.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

// The path with every link followed that is there; as it stands where that can't be found out.
fs::path whereItLeads(const fs::path& path) {
    std::error_code error;
    const fs::path whole = fs::absolute(path, error);
    if (error) {
        return path;
    }
    const fs::path found = fs::weakly_canonical(whole, error);
    return error ? whole.lexically_normal() : found;
}

bool isOneFile(const fs::path& left, const fs::path& right) {
    std::error_code error;
    return whereItLeads(left) == whereItLeads(right) || fs::equivalent(left, right, error);
}

}  // namespace

void requireTwoFiles(const std::string& outputPath, const std::string& cameraOutputPath) {
    if (!outputPath.empty() && !cameraOutputPath.empty() &&
        isOneFile(outputPath, cameraOutputPath)) {
        throwContractError("startRecording requires another outputPath than the camera's");
    }
}

}  // namespace pelora
