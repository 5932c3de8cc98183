#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// A plain query-string decoder as a receiving web server applies it: the text splits on "&"
// into pairs, each pair on its first "=" into name and value, and each part is decoded ("%XX"
// gives the byte 0xXX, "+" gives a blank).
namespace recordstest {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Null when a "%" is not followed by two hex digits or a pair has no "=".
std::optional<QueryPairs> decodeQuery(const std::string& query);

}  // namespace recordstest
