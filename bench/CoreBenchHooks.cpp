// The hooks of ombrex_bench: before timing anything, check that each baseline computes what the
// library computes on the same inputs, so that every pair compares equal work.

#include <charconv>
#include <cstdio>
#include <string>

#include "Records/ValueForms.h"
#include "bench/BenchMain.h"
#include "bench/SampleRecords.h"

namespace ombrex::bench {

bool setUp() {
    const std::vector<int64_t>& values = sampleIntegers();
    const std::vector<std::string>& texts = sampleDecimals();
    for (size_t i = 0; i < values.size(); ++i) {
        if (protocol::int64ToDecimal(values[i]) != texts[i] ||
            protocol::decimalToInt64(texts[i]) != values[i]) {
            std::fprintf(stderr, "value forms differ from std::to_chars/from_chars on %s\n",
                         texts[i].c_str());
            return false;
        }
    }
    const protocol::VideoPreviewMaster master = fullMaster();
    const std::string ours = master.toQueryString();
    const std::string direct = assembleMasterQuery(master);
    if (ours != direct) {
        std::fprintf(stderr, "query texts differ:\n  toQueryString: %s\n  assembled:     %s\n",
                     ours.c_str(), direct.c_str());
        return false;
    }
    return true;
}

void tearDown() {}

}  // namespace ombrex::bench
