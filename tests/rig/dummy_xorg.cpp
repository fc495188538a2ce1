#include "rig/dummy_xorg.h"

#include <filesystem>

namespace rig {
namespace {

constexpr char kDriver[] = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

}  // namespace

bool DummyXorg::available() {
    return haveProgram("Xorg") && haveProgram("xrandr") && std::filesystem::exists(kDriver);
}

DummyXorg::DummyXorg() {
    server_ = startXServer("Xorg",
                           {"-config", RIG_XORG_CONFIGURATION, "-logfile", folder_.file("xorg.log"),
                            "-nolisten", "tcp", "-noreset", "-novtswitch", "-sharevts"},
                           folder_.file("xorg.out"));
}

void DummyXorg::xrandr(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {"xrandr", "--display", displayName()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    runForOutput(command);
}

void DummyXorg::showOutput(const std::string& output, const std::string& mode, int x, int y) const {
    if (output != "DUMMY0") {
        xrandr({"--addmode", output, mode});
    }
    xrandr(
        {"--output", output, "--mode", mode, "--pos", std::to_string(x) + "x" + std::to_string(y)});
}

}  // namespace rig
