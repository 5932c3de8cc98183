#include "platform/commlayer/JsonText.h"

#include <cstdint>
#include <cstring>

namespace commlayer {
namespace {

constexpr size_t kNoValue = static_cast<size_t>(-1);

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Walks a text by RFC 8259's grammar, one value after another in document order, without
// recursion: the open containers' kinds are kept as bits.
class Scanner {
  public:
    Scanner(std::string_view text, JsonTextFacts* facts, size_t wanted)
        : p_(reinterpret_cast<const unsigned char*>(text.data())),
          end_(p_ + text.size()),
          facts_(facts),
          wanted_(wanted) {}

    bool run();
    std::string_view found() const { return found_; }

  private:
    bool at(unsigned char c) const { return p_ != end_ && *p_ == c; }
    void skipBlanks() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }
    bool scalar();
    bool member();
    bool string(bool& heldNul);
    bool escape(bool& heldNul);
    bool hex4(uint32_t& unit);
    bool utf8Sequence();
    bool number();
    bool digits();
    bool word(const char* literal, size_t size);

    const unsigned char* p_;
    const unsigned char* const end_;
    JsonTextFacts* const facts_;
    const size_t wanted_;
    size_t next_ = 0;  // the number of the next value
    std::string_view found_;
};

bool Scanner::run() {
    static const unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
    if (end_ - p_ >= 3 && std::memcmp(p_, kByteOrderMark, 3) == 0)
        p_ += 3;
    uint64_t objects[kJsonDepthLimit / 64 + 1] = {};  // bit d: the container at depth d is one
    size_t depth = 0;
    skipBlanks();
    for (;;) {
        // A value starts here.
        if (p_ == end_)
            return false;
        if (*p_ == '{' || *p_ == '[') {
            const bool object = *p_ == '{';
            if (depth == kJsonDepthLimit)
                return false;
            ++next_;
            ++p_;
            skipBlanks();
            if (at(object ? '}' : ']')) {
                ++p_;
            } else {
                if (object)
                    objects[depth / 64] |= uint64_t{1} << (depth % 64);
                else
                    objects[depth / 64] &= ~(uint64_t{1} << (depth % 64));
                ++depth;
                if (object && !member())
                    return false;
                continue;
            }
        } else {
            const unsigned char* const start = p_;
            const size_t ordinal = next_++;
            if (!scalar())
                return false;
            if (ordinal == wanted_) {
                found_ = std::string_view(reinterpret_cast<const char*>(start),
                                          static_cast<size_t>(p_ - start));
                return true;
            }
        }
        // A value ended: what follows it in its container, or the end.
        for (;;) {
            skipBlanks();
            if (depth == 0)
                return p_ == end_;
            const bool object = (objects[(depth - 1) / 64] >> ((depth - 1) % 64)) & 1;
            if (at(',')) {
                ++p_;
                skipBlanks();
                if (object && !member())
                    return false;
                break;
            }
            if (!at(object ? '}' : ']'))
                return false;
            ++p_;
            --depth;
        }
    }
}

bool Scanner::scalar() {
    switch (*p_) {
        case '"': {
            bool heldNul = false;
            return string(heldNul);
        }
        case 't':
            return word("true", 4);
        case 'f':
            return word("false", 5);
        case 'n':
            return word("null", 4);
        default:
            return number();
    }
}

// A member's name, the colon and the blanks up to its value.
bool Scanner::member() {
    bool heldNul = false;
    if (!at('"') || !string(heldNul))
        return false;
    if (heldNul && facts_)
        facts_->namesWithNul.push_back(next_);
    skipBlanks();
    if (!at(':'))
        return false;
    ++p_;
    skipBlanks();
    return true;
}

// From the opening quote to past the closing one.
bool Scanner::string(bool& heldNul) {
    ++p_;
    for (;;) {
        if (p_ == end_)
            return false;
        const unsigned char c = *p_;
        if (c == '"') {
            ++p_;
            return true;
        }
        if (c < 0x20)
            return false;
        if (c == '\\') {
            if (!escape(heldNul))
                return false;
        } else if (c < 0x80) {
            ++p_;
        } else if (!utf8Sequence()) {
            return false;
        }
    }
}

bool Scanner::escape(bool& heldNul) {
    ++p_;
    if (p_ == end_)
        return false;
    switch (*p_++) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        case 'u':
            break;
        default:
            return false;
    }
    uint32_t unit = 0;
    if (!hex4(unit))
        return false;
    heldNul = heldNul || unit == 0;
    if (unit >= 0xDC00 && unit <= 0xDFFF)
        return false;
    if (unit < 0xD800 || unit > 0xDBFF)
        return true;
    // A high surrogate: only with a low one right after it.
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
        return false;
    p_ += 2;
    uint32_t low = 0;
    return hex4(low) && low >= 0xDC00 && low <= 0xDFFF;
}

bool Scanner::hex4(uint32_t& unit) {
    if (end_ - p_ < 4)
        return false;
    for (int i = 0; i < 4; ++i, ++p_) {
        const unsigned char c = *p_;
        uint32_t value;
        if (isDigit(c))
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else
            return false;
        unit = unit * 16 + value;
    }
    return true;
}

// One multi-byte UTF-8 sequence, by RFC 3629's table of well-formed ones.
bool Scanner::utf8Sequence() {
    const unsigned char lead = *p_;
    int trailing;
    unsigned char low = 0x80, high = 0xBF;  // the bounds of the first trailing byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong form
        else if (lead == 0xED)
            high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return false;
    }
    if (end_ - p_ <= trailing)
        return false;
    ++p_;
    for (int i = 0; i < trailing; ++i, ++p_) {
        if (*p_ < low || *p_ > high)
            return false;
        low = 0x80;
        high = 0xBF;
    }
    return true;
}

// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool Scanner::number() {
    if (at('-'))
        ++p_;
    if (at('0'))
        ++p_;
    else if (!digits())
        return false;
    if (at('.')) {
        ++p_;
        if (!digits())
            return false;
    }
    if (at('e') || at('E')) {
        ++p_;
        if (at('+') || at('-'))
            ++p_;
        if (!digits())
            return false;
    }
    return true;
}

// One digit or more.
bool Scanner::digits() {
    const unsigned char* const start = p_;
    while (p_ != end_ && isDigit(*p_))
        ++p_;
    return p_ != start;
}

bool Scanner::word(const char* literal, size_t size) {
    if (static_cast<size_t>(end_ - p_) < size || std::memcmp(p_, literal, size) != 0)
        return false;
    p_ += size;
    return true;
}

}  // namespace

bool isJsonText(std::string_view text, JsonTextFacts* facts) {
    return Scanner(text, facts, kNoValue).run();
}

std::string_view jsonValueText(std::string_view text, size_t ordinal) {
    Scanner scanner(text, nullptr, ordinal);
    scanner.run();
    return scanner.found();
}

bool isExactly200(std::string_view number) {
    // The digits of the integer and fraction parts, D, stand for D * 10^(exponent - fraction
    // digits): 200 is a single 2 at the place of 10^2, zeros around it.
    size_t at = 0;
    if (number.empty() || number[0] == '-')
        return false;
    size_t integerDigits = 0;
    int64_t twoAt = -1;  // the place of the first non-zero digit among integer and fraction
    size_t seen = 0;     // digits seen
    bool onlyZerosAfter = true;
    for (; at < number.size() && number[at] != 'e' && number[at] != 'E'; ++at) {
        const char c = number[at];
        if (c == '.') {
            integerDigits = seen;
            continue;
        }
        if (c != '0') {
            if (twoAt >= 0 || c != '2')
                onlyZerosAfter = false;
            else
                twoAt = static_cast<int64_t>(seen);
        }
        ++seen;
    }
    if (number.find('.') == std::string_view::npos)
        integerDigits = seen;
    if (twoAt < 0 || !onlyZerosAfter)
        return false;
    // The exponent, held at a bound far beyond any place a body of this length can reach.
    int64_t exponent = 0;
    if (at < number.size()) {
        ++at;
        const bool negative = at < number.size() && number[at] == '-';
        if (at < number.size() && (number[at] == '-' || number[at] == '+'))
            ++at;
        for (; at < number.size(); ++at) {
            if (exponent < (int64_t{1} << 40))
                exponent = exponent * 10 + (number[at] - '0');
        }
        if (negative)
            exponent = -exponent;
    }
    // The 2 stands at 10^(integerDigits - 1 - twoAt + exponent).
    return static_cast<int64_t>(integerDigits) - 1 - twoAt + exponent == 2;
}

}  // namespace commlayer
