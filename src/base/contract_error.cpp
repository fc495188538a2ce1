#include "base/contract_error.h"

#include <stdexcept>

namespace pelora {

void throwContractError(const std::string& message) {
    throw std::runtime_error(message);
}

}  // namespace pelora
