#pragma once

#include <string>
#include <vector>

// Text a client might pass that could break a report's structure if it were not encoded: the
// query's own delimiters, blanks, line ends, NUL bytes, bytes that are no UTF-8, the empty text.
namespace ombrex::reliability {

struct HostileValue {
    std::string name;  // a test-name-friendly label
    std::string value;
};

// Short values, each a few bytes to a few dozen.
const std::vector<HostileValue>& hostileValues();
// Values of 1 MiB each.
const std::vector<HostileValue>& mebibyteValues();

}  // namespace ombrex::reliability
