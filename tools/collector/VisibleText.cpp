#include "tools/collector/VisibleText.h"

#include <utf8.h>

#include <cstdint>

namespace ombrex::collector {
namespace {

// The unsigned type keeps both table indexes within 0 to 15: 0x1F takes digits 1 and 15 and
// becomes \x1F.
void appendHexByte(std::string& out, unsigned char byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

// Characters that end a line or steer a terminal, shown as the \xNN of their bytes as the
// library's log lines show them: C1 controls and the Unicode line and paragraph separators.
bool isWideControl(uint32_t codePoint) {
    return (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029;
}

// Characters that show nothing or reorder what follows them (bidi controls, zero-width and
// other format characters), shown as \u{...}: a value cannot look empty, shorter or reversed.
bool isInvisible(uint32_t codePoint) {
    return codePoint == 0x00AD || codePoint == 0x034F || codePoint == 0x061C ||
           codePoint == 0x115F || codePoint == 0x1160 || codePoint == 0x180E ||
           (codePoint >= 0x200B && codePoint <= 0x200F) ||
           (codePoint >= 0x202A && codePoint <= 0x202E) ||
           (codePoint >= 0x2060 && codePoint <= 0x206F) || codePoint == 0x3164 ||
           codePoint == 0xFEFF || (codePoint >= 0xFFF9 && codePoint <= 0xFFFB) ||
           codePoint == 0xE0001 || (codePoint >= 0xE0020 && codePoint <= 0xE007F);
}

void appendCodePoint(std::string& out, uint32_t codePoint) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    for (uint32_t rest = codePoint; rest != 0 || digits.size() < 4; rest >>= 4) {
        digits.insert(digits.begin(), kDigits[rest & 0x0F]);
    }
    out += "\\u{" + digits + "}";
}

}  // namespace

bool isValidUtf8(const std::string& bytes) {
    return utf8::is_valid(bytes.begin(), bytes.end());
}

std::string visibleText(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    auto it = bytes.begin();
    while (it != bytes.end()) {
        const auto start = it;
        uint32_t codePoint = 0;
        try {
            codePoint = utf8::next(it, bytes.end());
        } catch (const utf8::exception&) {
            appendHexByte(out, static_cast<unsigned char>(*start));
            it = start + 1;
            continue;
        }
        const auto first = static_cast<unsigned char>(*start);
        if (it - start == 1 && (first < 0x20 || first == 0x7F)) {
            appendHexByte(out, first);
        } else if (first == '\\') {
            out += "\\\\";
        } else if (isWideControl(codePoint)) {
            for (auto byte = start; byte != it; ++byte) {
                appendHexByte(out, static_cast<unsigned char>(*byte));
            }
        } else if (isInvisible(codePoint)) {
            appendCodePoint(out, codePoint);
        } else {
            out.append(start, it);
        }
    }
    return out;
}

std::string htmlEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    // A single pass over the input, so the & of an added reference is not escaped again.
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace ombrex::collector
