// Whether text is what it says it is.
#pragma once

#include <string_view>

namespace pelora {

// Well-formed UTF-8 throughout: no sequence that ends early, no overlong one, no surrogate, nothing
// beyond U+10FFFF. Any thread.
bool isUtf8(std::string_view text) noexcept;

}  // namespace pelora
