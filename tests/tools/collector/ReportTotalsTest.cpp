// The collector's totals: by answer and by table, and their text.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/collector/ReportSamples.h"
#include "tools/collector/ReportCheck.h"
#include "tools/collector/ReportTotals.h"

namespace ombrex::test {
namespace {

using collector::checkReport;
using collector::Params;
using collector::Report;

// Feeds six reports through one accumulator, then checks the overall counters, the counters per
// table and the formatted text. Each report goes through checkReport first, so its table and
// layout verdict come from real parameters, while the answer is set by hand.
TEST(ReportTotals, CountsByAnswerAndTable) {
    collector::ReportTotals totals;
    const auto add = [&](const Params& params, int state, bool dropped) {
        Report report;
        report.check = checkReport(params);
        report.state = state;
        report.dropped = dropped;
        totals.add(report);
    };
    add(masterReport(), 200, false);
    add(masterReport(), 200, false);
    add(withTable(subReport(), "x"), 400, false);
    // Dropped outweighs the state: despite its 200 this report counts as unanswered, and the sub
    // table's accepted stays 0.
    add(subReport(), 200, true);
    // Accepted and of unknown layout at once, whereas table x above, answered 400, adds nothing to
    // unknown layout.
    add(withTable(subReport(), "6917_hard_res"), 200, false);
    add({}, 400, false);

    const auto& all = totals.all();
    // The three answers split the received reports, 3 + 2 + 1 = 6; unknownLayout overlaps them and
    // is no fourth share.
    EXPECT_EQ(all.received, 6u);
    EXPECT_EQ(all.accepted, 3u);
    EXPECT_EQ(all.rejected, 2u);
    EXPECT_EQ(all.unanswered, 1u);
    EXPECT_EQ(all.unknownLayout, 1u);
    EXPECT_EQ(totals.tables().at(kMaster).accepted, 2u);
    EXPECT_EQ(totals.tables().at(kSub).unanswered, 1u);
    EXPECT_EQ(totals.tables().at("x").rejected, 1u);
    EXPECT_EQ(totals.tables().at("6917_hard_res").unknownLayout, 1u);
    EXPECT_EQ(totals.tables().at("").rejected, 1u);

    // Rows follow the table names in byte order, so the empty name, printed as (none), leads and x
    // ends.
    EXPECT_EQ(totals.format(),
              "totals: received 6, accepted 3, rejected 2, unanswered 1, unknown layout 1\n"
              "  table (none): received 1, accepted 0, rejected 1, unanswered 0, unknown layout 0\n"
              "  table 6917_hard_res: received 1, accepted 1, rejected 0, unanswered 0, unknown "
              "layout 1\n"
              "  table 6917_video_preview_master: received 2, accepted 2, rejected 0, unanswered "
              "0, unknown layout 0\n"
              "  table 6917_video_preview_sub: received 1, accepted 0, rejected 0, unanswered 1, "
              "unknown layout 0\n"
              "  table x: received 1, accepted 0, rejected 1, unanswered 0, unknown layout 0\n");
}

}  // namespace
}  // namespace ombrex::test
