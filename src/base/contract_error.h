// The one way in which this library fails: a std::runtime_error whose text is what the user reads.
#pragma once

#include <string>

namespace pelora {

// Throws std::runtime_error(message). The text is passed on unchanged, up to JavaScript's
// Error.message. Style: the failing operation first, then what is required, no final period. Any
// thread.
[[noreturn]] void throwContractError(const std::string& message);

}  // namespace pelora
