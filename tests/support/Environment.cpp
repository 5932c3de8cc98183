#include "tests/support/Environment.h"

#include <cstdlib>

namespace ombrex::test {

#if defined(_WIN32)
// An empty value removes the variable in _putenv_s, which is also how one is unset.
void setEnvironment(const std::string& name, const std::string& value) {
    _putenv_s(name.c_str(), value.c_str());
}

void unsetEnvironment(const std::string& name) {
    _putenv_s(name.c_str(), "");
}
#else
void setEnvironment(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnvironment(const std::string& name) {
    unsetenv(name.c_str());
}
#endif

}  // namespace ombrex::test
