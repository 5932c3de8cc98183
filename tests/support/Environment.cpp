#include "tests/support/Environment.h"

#include <cstdlib>
#include <initializer_list>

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

void unsetProxyVariables() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetEnvironment(name);
}

}  // namespace ombrex::test
