#pragma once

#include <string>

namespace Base {

// UTF-16 text of the platform's wide interfaces: wchar_t on Windows (its W functions take
// it), char16_t elsewhere.
#ifdef _WIN32
using WideString = std::wstring;
#else
using WideString = std::u16string;
#endif

// Conversions between UTF-8 and UTF-16. Invalid input never throws: each bad sequence becomes
// U+FFFD and the text after it is kept.
WideString UTF8ToWide(const std::string& utf8);
std::string WideToUTF8(const WideString& wide);

}  // namespace Base
