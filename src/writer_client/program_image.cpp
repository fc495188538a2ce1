#include "writer_client/program_image.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <iterator>

#include "base/file_size_limit.h"
#include "writer_programs.h"

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

// The assembler puts the files of the build folder here.
#define CARRY(number, name, file)                                        \
    __asm__(                                                             \
        ".pushsection .rodata.media_recorder_writer, \"a\", %progbits\n" \
        ".balign 16\n"                                                   \
        ".hidden media_recorder_writer_begin_" #number                   \
        "\n"                                                             \
        ".hidden media_recorder_writer_end_" #number                     \
        "\n"                                                             \
        ".global media_recorder_writer_begin_" #number                   \
        "\n"                                                             \
        ".global media_recorder_writer_end_" #number                     \
        "\n"                                                             \
        "media_recorder_writer_begin_" #number                           \
        ":\n"                                                            \
        ".incbin \"" file                                                \
        "\"\n"                                                           \
        "media_recorder_writer_end_" #number                             \
        ":\n"                                                            \
        ".byte 0\n"                                                      \
        ".popsection\n");
MEDIARECORDER_WRITERS(CARRY)

extern "C" {
#define DECLARE(number, name, file)                          \
    extern const char media_recorder_writer_begin_##number[] \
        __attribute__((visibility("hidden")));               \
    extern const char media_recorder_writer_end_##number[] __attribute__((visibility("hidden")));
MEDIARECORDER_WRITERS(DECLARE)
}

namespace pelora {
namespace {

struct CarriedProgram {
    const char* name;
    const char* begin;
    const char* end;
};

#define ENTRY(number, name, file) \
    {name, media_recorder_writer_begin_##number, media_recorder_writer_end_##number},
const CarriedProgram kPrograms[] = {MEDIARECORDER_WRITERS(ENTRY)};
constexpr int kProgramCount = static_cast<int>(std::size(kPrograms));

// The one that began last: what the machine has seldom changes while a host runs.
std::atomic<int> preferredProgram{0};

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

ProgramImage embeddedWriterProgram(int number) {
    const CarriedProgram& program = kPrograms[number];
    const auto bytes = static_cast<size_t>(program.end - program.begin);
    // A memfd counts as a file.
    if (bytes > static_cast<uint64_t>(largestFileBytes())) {
        return {};
    }
    // MFD_EXEC says what it is for, where vm.memfd_noexec asks; kernels before 6.3 don't know it.
    UniqueFd memory(memfd_create(program.name, MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC));
    if (!memory && errno == EINVAL) {
        memory.reset(memfd_create(program.name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    }
    if (!memory || !writeAll(memory.get(), program.begin, bytes) ||
        fcntl(memory.get(), F_ADD_SEALS,
              F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        return {};
    }
    ProgramImage image{"/proc/self/fd/" + std::to_string(memory.get()), std::move(memory), number};
    // Not without /proc, and not where a policy refuses it.
    return access(image.path.c_str(), X_OK) == 0 ? std::move(image) : ProgramImage{};
}

ProgramImage writerProgramBesideModule(int number) {
    Dl_info module{};
    std::string path = kPrograms[number].name;
    if (dladdr(kPrograms, &module) != 0 && module.dli_fname != nullptr) {
        const std::string file = module.dli_fname;
        const size_t slash = file.rfind('/');
        path = slash == std::string::npos ? "./" + path : file.substr(0, slash + 1) + path;
    }
    return {path, UniqueFd(), number};
}

ProgramChoice programChoice(int attempt, int count, int preferred) {
    const int place = attempt % count;
    const int number = place == 0 ? preferred : (place <= preferred ? place - 1 : place);
    return {number, attempt < count};
}

ProgramImages writerPrograms() {
    // Asked once: the attempts of one start go through all of them.
    return [preferred = preferredProgram.load()](int attempt) -> ProgramImage {
        if (attempt >= 2 * kProgramCount) {
            return {};
        }
        const ProgramChoice choice = programChoice(attempt, kProgramCount, preferred);
        if (choice.embedded) {
            ProgramImage image = embeddedWriterProgram(choice.number);
            if (!image.path.empty()) {
                return image;
            }
        }
        return writerProgramBesideModule(choice.number);
    };
}

void preferWriterProgram(int number) {
    if (number >= 0) {
        preferredProgram = number;
    }
}

}  // namespace pelora
