#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrex::collector {

using Params = std::vector<std::pair<std::string, std::string>>;

// Percent-decodes `text`: "%XY" with two hex digits becomes that byte, any other "%" stays as
// it is; with `plusAsBlank`, "+" becomes a blank.
std::string percentDecode(std::string_view text, bool plusAsBlank);

// The parameters of a raw query ("a=1&b=2", without the "?"), in order: split on "&", each
// part on its first "=" (a part without one has an empty value), keys and values decoded with
// "+" as a blank. Empty parts are skipped.
Params decodeQuery(std::string_view query);

}  // namespace ombrex::collector
