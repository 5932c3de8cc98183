/*
 * Makes report bytes readable in two independent steps: visibleText decodes UTF-8 and writes what
 * cannot be shown as escapes, while htmlEscaped only replaces markup characters, so neither does
 * the other's work.
 */
#include "tools/collector/VisibleText.h"

#include <utf8.h>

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
        try {
            utf8::next(it, bytes.end());
        } catch (const utf8::exception&) {
            appendHexByte(out, static_cast<unsigned char>(*start));
            // Steps over one byte only, so decoding resumes right behind it: 0xC3 followed by "("
            // gives \xC3 and then a plain "(".
            it = start + 1;
            continue;
        }
        const auto first = static_cast<unsigned char>(*start);
        if (it - start == 1 && (first < 0x20 || first == 0x7F)) {
            appendHexByte(out, first);
        } else if (first == '\\') {
            // Doubled so that a typed \x00 comes out as \\x00 and differs from a NUL byte.
            out += "\\\\";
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
