// What the dynamic linker said of programs that it couldn't start, in one sentence with a remedy.
#pragma once

#include <string>
#include <vector>

namespace pelora {

// Whether a program's last words before it ran are the linker's refusal: a library that is missing,
// too old, or lacks a symbol. Else it was a warning, and the program runs.
bool isLinkerRefusal(const std::string& said);

// The last line of that, without the program's name.
std::string linkerComplaint(const std::string& said);

// One sentence for the complaints about all programs that were tried, and what to do. They are of
// one generation of FFmpeg each, and look for libavcodec first: whichever got further is the one
// for this machine.
std::string describeRefusals(const std::vector<std::string>& complaints);

}  // namespace pelora
