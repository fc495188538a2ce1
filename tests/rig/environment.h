// A variable of this process's environment, set for the life of a scope.
#pragma once

#include <optional>
#include <string>

namespace rig {

// Sets (or, with nullptr, unsets) the variable, as the host would before its next call; the old
// state comes back in the destructor.
class ScopedVariable {
  public:
    ScopedVariable(const std::string& name, const char* value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace rig
