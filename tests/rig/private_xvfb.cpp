#include "rig/private_xvfb.h"

namespace rig {
namespace {

XServer startXvfb(int width, int height, const std::vector<std::string>& moreArguments) {
    std::vector<std::string> arguments = {
        "-screen",   "0",   std::to_string(width) + "x" + std::to_string(height) + "x24",
        "-nolisten", "tcp", "-noreset"};
    arguments.insert(arguments.end(), moreArguments.begin(), moreArguments.end());
    return startXServer("Xvfb", arguments);
}

}  // namespace

PrivateXvfb::PrivateXvfb(int width, int height, const std::vector<std::string>& moreArguments)
    : server_(startXvfb(width, height, moreArguments)) {}

}  // namespace rig
