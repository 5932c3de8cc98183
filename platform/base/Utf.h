#pragma once

#include <string>
#include <type_traits>

namespace Base {

// UTF-16 text of the platform's wide interfaces: of wchar_t where it is 16 bits (Windows, whose
// W functions take it), of char16_t elsewhere.
using WideString = std::basic_string<std::conditional_t<sizeof(wchar_t) == 2, wchar_t, char16_t>>;

// Conversions between UTF-8 and UTF-16. Invalid input never throws: each bad sequence becomes
// U+FFFD and the text after it is kept.
WideString UTF8ToWide(const std::string& utf8);
std::string WideToUTF8(const WideString& wide);

}  // namespace Base
