// The recording writer's program, as this module carries it.
//
// The module brings the program along inside itself and starts it from a memfd(2): wherever an
// application moves the module to (out of an archive, onto a mount without exec), program and
// module are one file and of one version. Only where the kernel runs no memfd (vm.memfd_noexec)
// the program beside the module is taken.
#pragma once

#include <string>

#include "base/unique_fd.h"

namespace pelora {

// A program to start: what to execute, and what keeps it there.
struct ProgramImage {
    std::string path;
    UniqueFd memory;  // where the path names a descriptor
};

// The embedded program in a sealed memfd; an empty path where that can't be had.
ProgramImage embeddedWriterProgram();

// "media-recorder-writer" in the folder of the file that this code was loaded from.
ProgramImage writerProgramBesideModule();

}  // namespace pelora
