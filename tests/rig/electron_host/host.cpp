// A host as Electron is one, to the dynamic linker and to the allocator: Node in a library, an
// FFmpeg of its own without symbol versions, and an allocator in front of libc's.
#include <dlfcn.h>
#include <fcntl.h>
#include <node.h>

#include <cstdarg>
#include <cstring>
#include <string>

namespace {

// Where Debian's Node looks for some of its own modules when it starts; here they lie in a cache.
const char* const kModules = "/usr/share/nodejs/";

std::string placeOf(const char* path) {
    return std::strncmp(path, kModules, std::strlen(kModules)) == 0 ? std::string(HOST_ROOT) + path
                                                                    : path;
}

using Open = int (*)(const char* path, int flags, ...);

int openThere(const char* function, const char* path, int flags, va_list arguments) {
    const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, function));
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
    return real(placeOf(path).c_str(), flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openThere("open", path, flags, arguments);
    va_end(arguments);
    return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openThere("open64", path, flags, arguments);
    va_end(arguments);
    return fd;
}

int main(int argc, char** argv) {
    return node::Start(argc, argv);
}
