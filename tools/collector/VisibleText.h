#pragma once

#include <string>

namespace ombrex::collector {

// True when `bytes` is valid UTF-8 (NUL bytes included).
bool isValidUtf8(const std::string& bytes);

// A report value as text a person can read and no reader can mistake for markup or for another
// value: valid UTF-8 stays as it is, except that control characters (C0 with NUL, DEL, C1,
// U+2028 and U+2029: each of their bytes) and every byte of an invalid sequence are written as
// \xNN, bidi controls and other invisible format characters as \u{HHHH}, and a backslash as
// \\.
std::string visibleText(const std::string& bytes);

// `text` for HTML element content and attribute values: & < > " ' as character references.
std::string htmlEscaped(const std::string& text);

}  // namespace ombrex::collector
