#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace commlayer {

// What a check of a body found beyond its being JSON. Values are numbered in document order, a
// container before what it holds (0 is the whole text): the order in which cJSON builds its
// tree, so a number names a node of the parsed tree too.
struct JsonTextFacts {
    // The values whose member name holds an escaped NUL (\u0000): cJSON cuts such a name there.
    std::vector<size_t> namesWithNul;
};

// True when `text` is one JSON text: RFC 8259's grammar (blanks only space, tab, LF and CR;
// numbers without leading zeros or a bare '.'; no control byte inside a string), UTF-8
// throughout (RFC 3629: no overlong form, no surrogate, nothing above U+10FFFF), and no lone
// surrogate escape: \uD800-\uDBFF only followed by \uDC00-\uDFFF (RFC 7493, 2.1), since such a
// string is no Unicode text. A UTF-8 byte order mark before it is let through (RFC 8259, 8.1).
// Nesting deeper than kJsonDepthLimit is refused: cJSON refuses it too. Fills `facts` if given.
bool isJsonText(std::string_view text, JsonTextFacts* facts = nullptr);

// The text of value number `ordinal` of `text`, which isJsonText accepted; empty when there is
// no such value.
std::string_view jsonValueText(std::string_view text, size_t ordinal);

// True when the JSON number `number` (a token isJsonText accepted) is exactly 200, as written:
// 200, 2e2 and 200.0 are, 200.00000000000000001 is not, though it reads as 200 as a double.
bool isExactly200(std::string_view number);

constexpr size_t kJsonDepthLimit = 1000;

}  // namespace commlayer
