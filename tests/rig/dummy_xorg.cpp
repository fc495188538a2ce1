#include "rig/dummy_xorg.h"

#include <filesystem>
#include <fstream>

namespace rig {
namespace {

constexpr char kDriver[] = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

constexpr char kConfiguration[] = R"(
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
  Option "AllowMouseOpenFail" "true"
EndSection
Section "Device"
  Identifier "card"
  Driver "dummy"
  VideoRam 64000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5-1000
  VertRefresh 5-200
EndSection
Section "Screen"
  Identifier "screen"
  Device "card"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1280x720" "1024x768"
    Virtual 2304 1024
  EndSubSection
EndSection
)";

}  // namespace

bool DummyXorg::available() {
    return haveProgram("Xorg") && haveProgram("xrandr") && std::filesystem::exists(kDriver);
}

DummyXorg::DummyXorg() {
    const std::string configuration = folder_.file("xorg.conf");
    std::ofstream(configuration) << kConfiguration;
    server_ = startXServer("Xorg",
                           {"-config", configuration, "-logfile", folder_.file("xorg.log"),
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
