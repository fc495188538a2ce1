#include "rig/dummy_xorg.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace rig {
namespace {

constexpr int kStartTimeoutMs = 20'000;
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

// The server picks a free display number and writes it, with a line end, when it is ready.
std::string readDisplayNumber(int fd) {
    std::string number;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        char byte = 0;
        if (poll(&entry, 1, kStartTimeoutMs) != 1 || read(fd, &byte, 1) != 1) {
            throw std::runtime_error("Xorg didn't start");
        }
        if (byte == '\n') {
            return number;
        }
        number += byte;
    }
}

}  // namespace

bool DummyXorg::available() {
    return haveProgram("Xorg") && haveProgram("xrandr") && std::filesystem::exists(kDriver);
}

DummyXorg::DummyXorg() {
    const std::string configuration = folder_.file("xorg.conf");
    std::ofstream(configuration) << kConfiguration;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xorg", "-displayfd", std::to_string(ends[1]), "-config",
                                 configuration, "-logfile", folder_.file("xorg.log"), "-nolisten",
                                 "tcp", "-noreset", "-novtswitch", "-sharevts"},
        Environment{}, folder_.file("xorg.out"), ends[1]);
    close(ends[1]);
    try {
        displayName_ = ":" + readDisplayNumber(ends[0]);
    } catch (...) {
        close(ends[0]);
        throw;
    }
    close(ends[0]);
}

void DummyXorg::xrandr(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {"xrandr", "--display", displayName_};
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
