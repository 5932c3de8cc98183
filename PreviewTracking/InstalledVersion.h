#pragma once

#include <cstdint>
#include <string>

namespace ombrex {

namespace detail {

// The uninstall key (below HKEY_LOCAL_MACHINE) of the installed client for a native processor
// architecture code: x64 (9) and Itanium (6) read the 32-bit view ("Wow6432Node"), every other
// code the plain path.
std::string uninstallKeyPath(uint16_t processorArchitecture);

}  // namespace detail

// The text of the string value `valueName` of HKEY_LOCAL_MACHINE\`keyPath`, in UTF-8: a REG_SZ
// value's UTF-16 data up to its first NUL. Empty when the key or value is missing, the value has
// another type, or the read fails. No error is reported. Keeps no state; thread-safe.
std::string readRegistryString(const std::string& keyPath, const std::string& valueName);

// The installed client's "DisplayVersion" from its uninstall key for this machine's native
// architecture, or empty text, in which case it logs one line saying why (the registry cannot be
// read, the key is missing, or it holds no such text). Keeps no state; thread-safe.
std::string readInstalledVersion();

}  // namespace ombrex
