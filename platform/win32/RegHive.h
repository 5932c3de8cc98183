#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/WinTypes.h"

namespace win32 {

// One registry value: its type and its data bytes as the registry stores them (REG_SZ text is
// UTF-16LE with its terminating NUL).
struct RegValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// A read-only registry hive parsed from a registry export (.reg file). Key paths are full paths
// with the root's long name ("HKEY_LOCAL_MACHINE\SOFTWARE\..."), value names are UTF-8, and the
// default value has the empty name. Paths and names compare case-insensitively with ASCII case
// folding (letters outside ASCII compare exactly). Every ancestor of a listed key exists too.
// Immutable once built, so one hive may be read from any number of threads.
class RegHive {
  public:
    // Parses an export: "Windows Registry Editor Version 5.00" in UTF-16LE with its BOM, or that
    // header or "REGEDIT4" in UTF-8 (BOM optional); CRLF or LF line ends. Understands
    // [key] sections, "name"= and @= values holding "text" (\\ and \" escapes), dword:,
    // hex: and hex(N): byte lists with \ continuations, "name"=- removals and ; comments.
    // [-key] removal sections are skipped together with their values. Input whose first line
    // is not one of the two headers gives an empty hive; a malformed line is skipped; truncated
    // input keeps what was read before the cut.
    static RegHive parse(const void* bytes, size_t size);
    static RegHive parse(const std::string& bytes) { return parse(bytes.data(), bytes.size()); }

    bool hasKey(const std::string& keyPath) const;
    // The value `name` ("" for the default value) of the key, or null.
    const RegValue* findValue(const std::string& keyPath, const std::string& name) const;
    // The keys, ancestors included.
    size_t keyCount() const { return keyCount_; }

  private:
    using Values = std::map<std::string, RegValue>;  // by folded name
    // Paths compared component by component: a key sorts right before the keys below it.
    struct ComponentOrder {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    Values& createKey(const std::string& keyPath);
    void parseText(std::string_view utf8);

    // The keys that sections name, each path kept once: memory grows with the export's size,
    // however deep its paths. Ancestors are found by their place in this order.
    std::map<std::string, Values, ComponentOrder> keys_;  // by folded path
    size_t keyCount_ = 0;
};

// ASCII lower-case of `text`; the folding used for key paths and value names.
std::string foldRegistryName(const std::string& text);

}  // namespace win32
