#pragma once

#include <string>
#include <vector>

namespace ombrex::test {

// The lines of `err`, what a child wrote to standard error (through the facade's own appender
// or not), in order; the text after the last line feed counts as a line when not empty.
std::vector<std::string> linesOf(const std::string& err);

// The lines of `err` that are not one whole message each: a line that does not start as the
// facade's appender starts a message ("2026-01-31 12:00:00,000 INFO  [thread] "), is not valid
// UTF-8, or holds a control character (a byte below 0x20, DEL, a C1 control, U+2028, U+2029).
std::vector<std::string> malformedLines(const std::string& err);

}  // namespace ombrex::test
