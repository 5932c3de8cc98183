/*
 * Builds the JSON answer by appending fixed pieces of text around a number and two escaped
 * strings. appendReplyEnvelope does the work on the caller's string and keeps what it already
 * holds; replyEnvelope runs it on an empty one.
 */
#include "tools/collector/ReplyEnvelope.h"

#include <charconv>

namespace ombrex::collector {
namespace {

// The byte has to be unsigned: as a negative char, a byte from 0x80 up would compare below 0x20
// and be escaped. NUL counts as needing an escape, which stops the run there and lets
// appendJsonString end the text.
bool needsEscape(unsigned char byte) {
    return byte < 0x20 || byte == '"' || byte == '\\';
}

// A text ends at its first NUL byte, as the C string cJSON would be handed. Runs of bytes
// without escapes are appended at once.
void appendJsonString(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        size_t plain = i;
        while (plain < text.size() && !needsEscape(static_cast<unsigned char>(text[plain]))) {
            ++plain;
        }
        out.append(text.substr(i, plain - i));
        // Leaves the loop, not the function, so the closing quote is still written.
        if (plain == text.size() || text[plain] == '\0') {
            break;
        }
        const char c = text[plain];
        i = plain + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[static_cast<unsigned char>(c) >> 4];
                out += kHex[static_cast<unsigned char>(c) & 0xF];
        }
    }
    out += '"';
}

}  // namespace

std::string replyEnvelope(std::string_view target, int state, std::string_view outbuf) {
    std::string out;
    appendReplyEnvelope(out, target, state, outbuf);
    return out;
}

void appendReplyEnvelope(std::string& out, std::string_view target, int state,
                         std::string_view outbuf) {
    // The fixed text with its four quotes takes 44 bytes and a 32-bit state at most 11, so 64
    // covers both. Escapes can need more, and the string then grows as usual.
    out.reserve(out.size() + target.size() + outbuf.size() + 64);
    out += R"({"dclogRsp":{"state":)";
    char digits[12];
    const auto written = std::to_chars(digits, digits + sizeof digits, state);
    // to_chars writes no terminating NUL, so the end of the digits comes from `written.ptr`.
    out.append(digits, written.ptr);
    out += R"(,"url":)";
    appendJsonString(out, target);
    out += R"(,"outbuf":)";
    appendJsonString(out, outbuf);
    out += "}}";
}

}  // namespace ombrex::collector
