#include "writer_client/program_image.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

// The assembler puts the file of the build folder here.
__asm__(
    ".pushsection .rodata.media_recorder_writer, \"a\", %progbits\n"
    ".balign 16\n"
    ".hidden media_recorder_writer_begin\n"
    ".hidden media_recorder_writer_end\n"
    ".global media_recorder_writer_begin\n"
    ".global media_recorder_writer_end\n"
    "media_recorder_writer_begin:\n"
    ".incbin \"" MEDIARECORDER_WRITER_PROGRAM
    "\"\n"
    "media_recorder_writer_end:\n"
    ".byte 0\n"
    ".popsection\n");

extern "C" {
extern const char media_recorder_writer_begin[] __attribute__((visibility("hidden")));
extern const char media_recorder_writer_end[] __attribute__((visibility("hidden")));
}

namespace pelora {
namespace {

constexpr const char* kProgramName = "media-recorder-writer";

// A memfd counts as a file: writing beyond the limit would raise SIGXFSZ in the host.
bool fitsFileSizeLimit(size_t bytes) {
    rlimit limit{};
    return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           bytes <= limit.rlim_cur;
}

bool writeAll(int fd, const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t written = write(fd, data, bytes);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        bytes -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

ProgramImage embeddedWriterProgram() {
    const auto bytes = static_cast<size_t>(media_recorder_writer_end - media_recorder_writer_begin);
    if (!fitsFileSizeLimit(bytes)) {
        return {};
    }
    // MFD_EXEC says what it is for, where vm.memfd_noexec asks; kernels before 6.3 don't know it.
    UniqueFd memory(memfd_create(kProgramName, MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC));
    if (!memory && errno == EINVAL) {
        memory.reset(memfd_create(kProgramName, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    }
    if (!memory || !writeAll(memory.get(), media_recorder_writer_begin, bytes) ||
        fcntl(memory.get(), F_ADD_SEALS,
              F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        return {};
    }
    ProgramImage image{"/proc/self/fd/" + std::to_string(memory.get()), std::move(memory)};
    // Not without /proc, and not where a policy refuses it.
    return access(image.path.c_str(), X_OK) == 0 ? std::move(image) : ProgramImage{};
}

ProgramImage writerProgramBesideModule() {
    Dl_info module{};
    std::string path = kProgramName;
    if (dladdr(media_recorder_writer_begin, &module) != 0 && module.dli_fname != nullptr) {
        const std::string file = module.dli_fname;
        const size_t slash = file.rfind('/');
        path = slash == std::string::npos ? "./" + path : file.substr(0, slash + 1) + path;
    }
    return {path, UniqueFd()};
}

}  // namespace pelora
