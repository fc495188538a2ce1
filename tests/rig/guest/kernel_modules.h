// The guest's kernel: its modules, its device nodes. Only inside the virtual machine.
#pragma once

#include <string>
#include <vector>

namespace rig {

// Whether this process runs in the machine that tests/rig/guest/run boots.
bool insideGuest();

// A module, loaded with its parameters for the life of a scope. Throws when it can't be loaded.
class KernelModule {
  public:
    KernelModule(const std::string& name, const std::vector<std::string>& parameters = {});
    ~KernelModule();
    KernelModule(const KernelModule&) = delete;
    KernelModule& operator=(const KernelModule&) = delete;

  private:
    std::string name_;
};

// How many of this process's descriptors are open on `path`.
int descriptorsOpenOn(const std::string& path);
// Whether one of them has something to read.
bool waitsToBeRead(const std::string& path);

}  // namespace rig
