#pragma once

#include <string>
#include <vector>

namespace ombrex::reliability {

// The functions that a 64-bit ELF shared object's .init_array makes the loader call, by their
// symbol names ("?" for an address no function symbol names), in order. Reads the file only.
// Empty with `error` set when the file cannot be read or is no such object.
std::vector<std::string> initArrayFunctions(const std::string& path, std::string& error);

}  // namespace ombrex::reliability
