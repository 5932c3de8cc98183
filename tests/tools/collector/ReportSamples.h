#pragma once

#include <string>

#include "tools/collector/QueryParams.h"

namespace ombrex::test {

// The two preview tables' names.
inline const std::string kMaster = "6917_video_preview_master";
inline const std::string kSub = "6917_video_preview_sub";

// Well-formed report parameters (host keys first) of the two preview tables, as the library
// sends them.
collector::Params masterReport();
collector::Params subReport();

// `params` with `table` as the systemName.
collector::Params withTable(collector::Params params, const std::string& table);

// The query text of `params` ("k=v&k=v"), blanks written as %20.
std::string queryOf(const collector::Params& params);

}  // namespace ombrex::test
