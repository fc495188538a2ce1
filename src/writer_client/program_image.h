// The recording writer's programs, as this module carries them.
//
// The module brings the program along inside itself and starts it from a memfd(2): wherever an
// application moves the module to (out of an archive, onto a mount without exec), program and
// module are one file and of one version. Only where the kernel runs no memfd (vm.memfd_noexec)
// the program beside the module is taken. A module that was built for many machines carries one
// program a generation of FFmpeg; the dynamic linker says which of them starts.
#pragma once

#include <functional>
#include <string>

#include "base/unique_fd.h"

namespace pelora {

// A program to start: what to execute, and what keeps it there.
struct ProgramImage {
    std::string path;
    UniqueFd memory;  // where the path names a descriptor
    int number = -1;  // of the module's programs; -1 for one that isn't
};

// Where programs come from: the first that starts is taken. Tests give others.
using ProgramImages = std::function<ProgramImage(int attempt)>;  // an empty path: none is left

// All that the module has: those inside, then those beside it. First the one that began last in
// this process, then the newest.
ProgramImages writerPrograms();
// Which of `count` programs comes at an attempt below 2 * count: each once from inside, then each
// once from beside; the preferred one first, then in their order.
struct ProgramChoice {
    int number;
    bool embedded;
};
ProgramChoice programChoice(int attempt, int count, int preferred);
// Notes that this one began. Any thread.
void preferWriterProgram(int number);

// An embedded program in a sealed memfd; an empty path where that can't be had.
ProgramImage embeddedWriterProgram(int number = 0);

// "media-recorder-writer", or the name that was embedded, in the folder of the file that this code
// was loaded from.
ProgramImage writerProgramBesideModule(int number = 0);

}  // namespace pelora
