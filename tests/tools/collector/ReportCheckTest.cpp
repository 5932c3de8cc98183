// The collector's judgement of a report: its faults, in order, and its layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/collector/ReportSamples.h"
#include "tools/collector/ReportCheck.h"

namespace ombrex::test {
namespace {

using collector::checkReport;
using collector::Params;

// Takes the parameters by value, so each case edits its own copy of a sample and can state its
// single defect inline in the table.
Params changed(Params params, const std::function<void(Params&)>& change) {
    change(params);
    return params;
}

// Removes the first pair with this key and returns at once, since erasing invalidates the
// iterator. It returns void because FAIL() needs that. A mistyped key is therefore reported here,
// though the calling case still goes on with unchanged parameters.
void erase(Params& p, const std::string& key) {
    for (auto it = p.begin(); it != p.end(); ++it) {
        if (it->first == key) {
            p.erase(it);
            return;
        }
    }
    FAIL() << "no key " << key;
}

// Positions in the messages count from 1, but from two starting points: host keys from the start
// of the list, record keys from the first pair after the two host keys. In the swapped cn and sn
// case, index 8 is thus record position 8 - 2 + 1 = 7.
TEST(ReportCheck, FindsTheFirstFaultOfEachKind) {
    const struct {
        const char* what;
        Params params;
        std::string problem;
    } cases[] = {
        {"good master", masterReport(), ""},
        {"good sub", subReport(), ""},
        {"unknown table", withTable(subReport(), "x"), "unknown table 'x'"},
        {"empty table", withTable(subReport(), ""), "unknown table ''"},
        {"table in other case", withTable(subReport(), "6917_VIDEO_PREVIEW_SUB"),
         "unknown table '6917_VIDEO_PREVIEW_SUB'"},
        {"no parameters", {}, "expected host key 'systemName' at position 1, got nothing"},
        {"host keys swapped", changed(subReport(), [](Params& p) { std::swap(p[0], p[1]); }),
         "expected host key 'systemName' at position 1, got 'cpuId'"},
        {"no cpuId", changed(subReport(), [](Params& p) { erase(p, "cpuId"); }),
         "expected host key 'cpuId' at position 2, got 'clientType'"},
        {"host part only",
         {{"systemName", kSub}},
         "expected host key 'cpuId' at position 2, got nothing"},
        {"master's cn and sn swapped",
         changed(masterReport(), [](Params& p) { std::swap(p[8], p[9]); }),
         "expected key 'cn' at position 7, got 'sn'"},
        {"master without its last key", changed(masterReport(), [](Params& p) { p.pop_back(); }),
         "missing key 'playtype' at position 15"},
        {"sub with err", changed(subReport(), [](Params& p) { p.emplace_back("err", "0"); }),
         "unexpected key 'err' at position 10, after the last key 'flow'"},
        {"sub without seq", changed(subReport(), [](Params& p) { erase(p, "seq"); }),
         "expected key 'seq' at position 5, got 'sbt'"},
        {"sub with uuid twice",
         changed(subReport(),
                 [](Params& p) {
                     // Index 5 is where sdkuuid stood, so the second uuid lands at record position
                     // 5 - 2 + 1 = 4. A duplicate has no message of its own; it shows up as the
                     // wrong key for its place.
                     p.insert(p.begin() + 5, {"uuid", "u"});
                 }),
         "expected key 'sdkuuid' at position 4, got 'uuid'"},
        {"key in other case", changed(subReport(), [](Params& p) { p[2].first = "clienttype"; }),
         "expected key 'clientType' at position 1, got 'clienttype'"},
        {"master's keys under the sub table", withTable(masterReport(), kSub),
         "expected key 'clnver' at position 2, got 'display_t'"},
        {"sub's keys under the master table", withTable(subReport(), kMaster),
         "expected key 'display_t' at position 2, got 'clnver'"},
        {"client-only table, any record", withTable(subReport(), "6917_hard_res"), ""},
        {"client-only table, no record", {{"systemName", "6917_func_info"}, {"cpuId", "h"}}, ""},
        {"client-only table without cpuId",
         {{"systemName", "6917_res_info"}, {"a", "1"}},
         "expected host key 'cpuId' at position 2, got 'a'"},
    };
    // An empty problem means that the report passes. Comparing the full text also pins which fault
    // is named when a report has several, such as the master's keys under the sub table.
    for (const auto& c : cases) {
        EXPECT_EQ(checkReport(c.params).problem, c.problem) << c.what;
    }
}

TEST(ReportCheck, SplitsHostAndRecordAndNamesTheLayout) {
    const Params sub = subReport();
    const auto good = checkReport(sub);
    EXPECT_TRUE(good.passed());
    EXPECT_TRUE(good.knownLayout);
    EXPECT_EQ(good.table, kSub);
    // The host part is the first two pairs and the record is the rest, both in the order received.
    EXPECT_EQ(good.host, Params(sub.begin(), sub.begin() + 2));
    EXPECT_EQ(good.record, Params(sub.begin() + 2, sub.end()));

    // A malformed host part still gives the table and keeps every parameter.
    const auto noCpu = checkReport({{"systemName", kMaster}, {"clientType", "82"}});
    EXPECT_EQ(noCpu.table, kMaster);
    EXPECT_EQ(noCpu.host, (Params{{"systemName", kMaster}}));
    EXPECT_EQ(noCpu.record, (Params{{"clientType", "82"}}));
    // With the host keys swapped, the table stays empty although systemName comes second. The
    // cpuId pair still counts as host and systemName moves to the record, so neither pair is lost.
    const auto noHost = checkReport({{"cpuId", "h"}, {"systemName", kMaster}});
    EXPECT_EQ(noHost.table, "");
    EXPECT_EQ(noHost.host, (Params{{"cpuId", "h"}}));
    EXPECT_EQ(noHost.record, (Params{{"systemName", kMaster}}));

    // These tables have no record layout, so even the master's keys pass under their names. A
    // passed report therefore doesn't imply knownLayout, and callers of recordLayout() must expect
    // a null pointer.
    for (const char* table : {"6917_hard_res", "6917_res_info", "6917_func_info"}) {
        const auto check = checkReport(withTable(masterReport(), table));
        EXPECT_TRUE(check.passed()) << table;
        EXPECT_FALSE(check.knownLayout) << table;
        EXPECT_TRUE(collector::isClientOnlyTable(table));
        EXPECT_EQ(collector::recordLayout(table), nullptr);
    }
    // The null checks are fatal because the next line dereferences the pointer. The sizes leave
    // out the two host keys: the master sample has 17 parameters, 17 - 2 = 15, and the sub sample
    // has 11, 11 - 2 = 9.
    ASSERT_NE(collector::recordLayout(kMaster), nullptr);
    EXPECT_EQ(collector::recordLayout(kMaster)->size(), 15u);
    ASSERT_NE(collector::recordLayout(kSub), nullptr);
    EXPECT_EQ(collector::recordLayout(kSub)->size(), 9u);
}

}  // namespace
}  // namespace ombrex::test
