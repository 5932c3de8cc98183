#pragma once

#include <string>

// Registry exports (.reg files) holding the installed client's uninstall entry.
namespace ombrex::reliability {

// A REGEDIT4 export whose uninstall entry (under both the native and the 32-bit view) has the
// REG_SZ value "DisplayVersion" with exactly the UTF-16 code units of `version` (written as a
// hex(1) byte list, so that any unit, NUL and lone surrogates included, can be stored).
std::string versionExport(const std::u16string& version);

}  // namespace ombrex::reliability
