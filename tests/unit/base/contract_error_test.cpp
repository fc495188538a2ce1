#include "base/contract_error.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <typeinfo>

namespace pelora {
namespace {

TEST(ContractError, ThrowsRuntimeErrorWithTheTextUnchanged) {
    try {
        throwContractError("open requires 100% of %s ");
        FAIL() << "nothing was thrown";
    } catch (const std::exception& error) {
        EXPECT_EQ(typeid(error), typeid(std::runtime_error));
        EXPECT_STREQ(error.what(), "open requires 100% of %s ");
    }
}

}  // namespace
}  // namespace pelora
