// The text of the contract error that an operation throws.
#pragma once

#include <stdexcept>
#include <string>

template <typename Operation>
std::string thrownMessage(Operation operation) {
    try {
        operation();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(nothing was thrown)";
}
