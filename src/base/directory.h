// The names in one directory, over opendir(3).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelora {

// Every name that does not begin with ".", in the order in which the directory yields them. Nothing
// when `path` cannot be opened as a directory. The handle is closed before it returns. Any thread.
std::optional<std::vector<std::string>> directoryEntries(const std::string& path);

}  // namespace pelora
