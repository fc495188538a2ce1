#include "rig/environment.h"

#include <cstdlib>

#include "base/environment.h"

namespace rig {
namespace {

void assign(const std::string& name, const char* value) {
    if (value == nullptr) {
        unsetenv(name.c_str());
    } else {
        setenv(name.c_str(), value, 1);
    }
    pelora::readEnvironment();
}

}  // namespace

ScopedVariable::ScopedVariable(const std::string& name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name.c_str())) {
        previous_ = old;
    }
    assign(name_, value);
}

ScopedVariable::~ScopedVariable() {
    assign(name_, previous_ ? previous_->c_str() : nullptr);
}

}  // namespace rig
