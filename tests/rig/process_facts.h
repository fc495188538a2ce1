// What the kernel says about a process: its memory, its threads, its shared-memory segments.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <string>

namespace rig {

// Resident memory in KiB (VmRSS).
long residentKib(pid_t pid);
// The mappings of its memory or, with a text, those whose name holds it.
size_t mappingCount(pid_t pid, const std::string& text = "");
size_t threadCount(pid_t pid);
size_t descriptorCount(pid_t pid);
// The recording writer that it started, once that runs; 0: it has none.
pid_t writerOf(pid_t host);
// SysV segments that this process made and that still exist.
size_t sysvSegmentCount(pid_t creator);

}  // namespace rig
