// Preloaded, tells who reads the environment on another thread than a process's first one: there
// the host may be setting a variable meanwhile, which moves the array that is read.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool onFirstThread() {
    return syscall(SYS_gettid) == getpid();
}

char* lookUp(const char* name) {
    const size_t length = std::strlen(name);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
            return *entry + length + 1;
        }
    }
    return nullptr;
}

void tell(const char* name, const void* caller) {
    Dl_info who{};
    if (!onFirstThread() && dladdr(caller, &who) != 0 && who.dli_fname != nullptr) {
        dprintf(STDERR_FILENO, "%s reads %s\n", who.dli_fname, name);
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) char* getenv(const char* name) noexcept {
    tell(name, __builtin_return_address(0));
    return lookUp(name);
}

__attribute__((visibility("default"))) char* secure_getenv(const char* name) noexcept {
    tell(name, __builtin_return_address(0));
    return lookUp(name);
}

}  // extern "C"
