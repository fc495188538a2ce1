// What every test of kernel devices needs: the kernel.
#pragma once

#include <gtest/gtest.h>

#include "rig/guest/kernel_modules.h"

namespace pelora {

class GuestTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!rig::insideGuest()) {
            GTEST_SKIP() << "only in the virtual machine: tests/rig/guest/run <this program>";
        }
    }
};

}  // namespace pelora
