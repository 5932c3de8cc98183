#pragma once

#include <string>

namespace ombrex::test {

// Sets or removes an environment variable of this process, on every platform (Windows has no
// setenv). Not thread-safe, like the calls beneath.
void setEnvironment(const std::string& name, const std::string& value);
void unsetEnvironment(const std::string& name);

// Removes every proxy variable libcurl knows (and "HTTP_PROXY", which it leaves alone), so that
// requests go straight to the service whatever the test's own environment holds.
void unsetProxyVariables();

}  // namespace ombrex::test
