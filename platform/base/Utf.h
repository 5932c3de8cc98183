#pragma once

#include <string>

namespace Base {

// UTF-16 text of the platform's wide interfaces; char16_t on every platform.
using WideString = std::u16string;

// Conversions between UTF-8 and UTF-16. Invalid input never throws: each bad sequence becomes
// U+FFFD and the text after it is kept.
WideString UTF8ToWide(const std::string& utf8);
std::string WideToUTF8(const WideString& wide);

}  // namespace Base
