// A failure is its message.
#pragma once

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace rig {

// Empty when nothing is thrown.
template <typename Call>
std::string messageOf(Call&& call) {
    try {
        call();
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return "";
}

}  // namespace rig
