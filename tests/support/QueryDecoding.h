#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Reading a query string as a receiving web server does: the text splits on "&" into pairs,
// each pair on its first "=" into name and value, and each part is decoded ("%XX" gives the
// byte 0xXX, "+" gives a blank).
namespace ombrex::test {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// One pair as sent, not decoded; no value when the pair has no "=".
struct RawPair {
    std::string name;
    std::optional<std::string> value;
};

// The pairs of `query` in order, not decoded (an empty query is one empty pair).
std::vector<RawPair> splitQuery(const std::string& query);

// The decoded pairs; null when a "%" is not followed by two hex digits or a pair has no "=".
std::optional<QueryPairs> decodeQuery(const std::string& query);

// Percent-decodes `text` leniently, as a service reads what it is sent: "%XY" with two hex
// digits becomes that byte, any other "%" stays as it is; with `plusAsBlank`, "+" becomes a
// blank.
std::string percentDecoded(const std::string& text, bool plusAsBlank);

// The pairs of `query` as a service reads them: empty parts skipped, a part without "=" has an
// empty value, names and values decoded leniently with "+" as a blank.
QueryPairs receivedPairs(const std::string& query);

}  // namespace ombrex::test
