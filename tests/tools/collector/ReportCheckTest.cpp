// The collector's judgement of a report, its JSON line, its totals and its command line.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/collector/ReportSamples.h"
#include "tools/collector/CollectorOptions.h"
#include "tools/collector/ReportCheck.h"
#include "tools/collector/ReportFormat.h"
#include "tools/collector/ReportTotals.h"

namespace ombrex::test {
namespace {

using collector::checkReport;
using collector::Params;
using collector::Report;

// Both names must equal the systemName values in masterReport() and subReport(), since tables read
// from those samples are compared with them.
const std::string kMaster = "6917_video_preview_master";
const std::string kSub = "6917_video_preview_sub";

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

// The pairs of a JSON array of [key, value] arrays; fails the test on any other shape.
Params pairsOf(const cJSON* array) {
    Params pairs;
    // Checks here are non-fatal because the ASSERT macros can't be used in a function that returns
    // a value. For a null array the loop macro simply runs zero times, so the result is an empty
    // list plus this failure.
    EXPECT_TRUE(cJSON_IsArray(array));
    const cJSON* pair = nullptr;
    cJSON_ArrayForEach(pair, array) {
        EXPECT_EQ(cJSON_GetArraySize(pair), 2);
        const cJSON* key = cJSON_GetArrayItem(pair, 0);
        const cJSON* value = cJSON_GetArrayItem(pair, 1);
        // This also covers a pair with too few items, for which cJSON_GetArrayItem gives null.
        // Without the skip, valuestring could be read through a null pointer or be null itself.
        if (!cJSON_IsString(key) || !cJSON_IsString(value)) {
            ADD_FAILURE() << "pair of non-strings";
            continue;
        }
        pairs.emplace_back(key->valuestring, value->valuestring);
    }
    return pairs;
}

// Lists the keys in document order, so that one comparison catches a member that is missing, added
// or moved.
std::vector<std::string> memberNames(const cJSON* object) {
    std::vector<std::string> names;
    const cJSON* member = nullptr;
    cJSON_ArrayForEach(member, object) {
        names.emplace_back(member->string);
    }
    return names;
}

TEST(ReportJsonLine, HoldsTimeTableAndParametersInOrder) {
    Report report;
    report.timeMs = 1797962236782;
    report.check = checkReport(masterReport());
    const std::string line = collector::jsonLine(report);
    // Each report has to stay on one line, so that a file of them can be read line by line.
    EXPECT_EQ(line.find('\n'), std::string::npos);

    cJSON* root = cJSON_Parse(line.c_str());
    ASSERT_NE(root, nullptr) << line;
    EXPECT_EQ(memberNames(root),
              (std::vector<std::string>{"time", "table", "host", "record", "fields", "state"}));
    const cJSON* time = cJSON_GetObjectItemCaseSensitive(root, "time");
    ASSERT_TRUE(cJSON_IsNumber(time));
    // The time doesn't fit in 32 bits, so it is read from valuedouble, which holds whole numbers
    // exactly up to 2^53; valueint would be capped at the largest int.
    EXPECT_EQ(static_cast<int64_t>(time->valuedouble), 1797962236782);
    // The text is searched as well because a parsed number would look the same if it had been
    // written with an exponent.
    EXPECT_NE(line.find("\"time\":1797962236782,"), std::string::npos) << line;
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(root, "table")->valuestring, kMaster.c_str());
    const Params all = masterReport();
    EXPECT_EQ(pairsOf(cJSON_GetObjectItemCaseSensitive(root, "host")),
              Params(all.begin(), all.begin() + 2));
    EXPECT_EQ(pairsOf(cJSON_GetObjectItemCaseSensitive(root, "record")),
              Params(all.begin() + 2, all.end()));
    // The object form: every parameter by its key, in order.
    Params fields;
    const cJSON* field = nullptr;
    cJSON_ArrayForEach(field, cJSON_GetObjectItemCaseSensitive(root, "fields")) {
        ASSERT_TRUE(cJSON_IsString(field));
        fields.emplace_back(field->string, field->valuestring);
    }
    // Unlike the host and record arrays, this one object holds both parts: 2 + 15 = 17 members.
    EXPECT_EQ(fields, all);
    // The test never sets a state, so 200 is the default of a new Report.
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(root, "state")->valueint, 200);
    cJSON_Delete(root);
}

// The members problem and dropped come after state and are written only when they apply; the
// accepted report in the test before has neither. The state is set by hand here, apart from the
// check's result.
TEST(ReportJsonLine, CarriesTheProblemAndADroppedMarkAndEscapesValues) {
    Report report;
    report.timeMs = 5;
    // The value has a quote, a backslash, a tab and a non-ASCII letter. Parsing the line again
    // must give back the same bytes.
    report.check = checkReport({{"systemName", "x"}, {"cpuId", "a\"b\\c\tü"}});
    report.state = 400;
    report.dropped = true;
    cJSON* root = cJSON_Parse(collector::jsonLine(report).c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(memberNames(root),
              (std::vector<std::string>{"time", "table", "host", "record", "fields", "state",
                                        "problem", "dropped"}));
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(root, "state")->valueint, 400);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(root, "problem")->valuestring,
                 "unknown table 'x'");
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root, "dropped")));
    EXPECT_EQ(pairsOf(cJSON_GetObjectItemCaseSensitive(root, "host")),
              (Params{{"systemName", "x"}, {"cpuId", "a\"b\\c\tü"}}));
    // Both parameters are host keys, so record is present, as the name list shows, but has no
    // entries.
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(root, "record")), 0);
    cJSON_Delete(root);
}

// One newline ends the verdict line and one ends the record line, hence the count of 2.
TEST(ReportReadableForm, ShowsVerdictHostAndRecordOnTwoLines) {
    Report report;
    report.check = checkReport(masterReport());
    const std::string accepted = collector::readableForm(report);
    EXPECT_EQ(std::count(accepted.begin(), accepted.end(), '\n'), 2) << accepted;
    EXPECT_NE(accepted.find(kMaster + " accepted [cpuId 1A-4E-2C-1B-72-FE]\n"), std::string::npos)
        << accepted;
    // The blanks around the searched text make it match whole "key=value" items. Below, the pw
    // value is in quotes because it has blanks itself, while a plain value such as 20 stays bare.
    EXPECT_NE(accepted.find(" clientType=82 display_t=1568968215800 "), std::string::npos);
    EXPECT_NE(accepted.find(" pw=\"liveTotal:2, quentaLive:1, cycle:5\" via=20 "),
              std::string::npos)
        << accepted;

    report.check = checkReport(withTable(subReport(), "x"));
    report.state = 400;
    EXPECT_NE(collector::readableForm(report).find(" x rejected: unknown table 'x' "),
              std::string::npos);
}

// A dropped report counts as unanswered, not as accepted, even with state 200. The three outcomes
// therefore add up to what was received: 3 + 2 + 1 = 6.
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
    add(subReport(), 200, true);
    add(withTable(subReport(), "6917_hard_res"), 200, false);
    add({}, 400, false);

    const auto& all = totals.all();
    EXPECT_EQ(all.received, 6u);
    EXPECT_EQ(all.accepted, 3u);
    EXPECT_EQ(all.rejected, 2u);
    EXPECT_EQ(all.unanswered, 1u);
    // Unknown layout overlaps with the outcomes instead of being a fourth one: the 6917_hard_res
    // report is counted both here and as accepted. The rejected table 'x' isn't counted here,
    // although it has no layout either.
    EXPECT_EQ(all.unknownLayout, 1u);
    EXPECT_EQ(totals.tables().at(kMaster).accepted, 2u);
    EXPECT_EQ(totals.tables().at(kSub).unanswered, 1u);
    EXPECT_EQ(totals.tables().at("x").rejected, 1u);
    EXPECT_EQ(totals.tables().at("6917_hard_res").unknownLayout, 1u);
    EXPECT_EQ(totals.tables().at("").rejected, 1u);

    // Tables are listed by name, not by arrival. The report without parameters has the empty name,
    // so it sorts first and is shown as "(none)".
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

// Values may follow an option as the next argument or after '=', and both forms are mixed here.
// The options --print, --close and --help take no value; --close sets faults.dropConnection.
TEST(CollectorOptions, ReadsEveryOption) {
    collector::CollectorOptions o;
    std::string error;
    ASSERT_TRUE(collector::parseCollectorOptions(
        {"--listen", "127.0.0.1:8080", "--out", "r.jsonl", "--print", "--delay-ms", "250",
         "--status=503", "--body", "a b", "--close"},
        o, error))
        << error;
    EXPECT_EQ(o.host, "127.0.0.1");
    EXPECT_EQ(o.port, 8080);
    EXPECT_EQ(o.out, std::optional<std::string>("r.jsonl"));
    EXPECT_TRUE(o.print);
    EXPECT_EQ(o.faults.delay.count(), 250);
    EXPECT_EQ(o.faults.status, 503);
    EXPECT_EQ(o.faults.body, std::optional<std::string>("a b"));
    EXPECT_TRUE(o.faults.dropConnection);
    EXPECT_FALSE(o.help);

    // A fresh object shows the defaults of the options left out. The brackets separate the colons
    // of an IPv6 address from the one before the port, so "[::1]:0" gives host "::1" and port 0.
    collector::CollectorOptions v6;
    ASSERT_TRUE(collector::parseCollectorOptions({"--listen=[::1]:0", "--help"}, v6, error));
    EXPECT_EQ(v6.host, "::1");
    EXPECT_EQ(v6.port, 0);
    EXPECT_TRUE(v6.help);
    EXPECT_FALSE(v6.out);
    EXPECT_FALSE(v6.faults.dropConnection);
    EXPECT_EQ(v6.faults.status, 200);
}

// A host name and a non-loopback address are refused even with a valid port. Numbers must take up
// the whole text, so "5ms" fails, and a switch such as --print refuses a value.
TEST(CollectorOptions, RefusesBadArguments) {
    const std::vector<std::vector<std::string>> cases = {
        {"--listen", "localhost:80"},
        {"--listen", "192.0.2.1:80"},
        {"--listen", "127.0.0.1:"},
        {"--listen", "127.0.0.1:65536"},
        {"--listen", "127.0.0.1:-1"},
        {"--listen", "8080"},
        {"--status", "99"},
        {"--status", "600"},
        {"--status", "abc"},
        {"--delay-ms", "-5"},
        {"--delay-ms", "5ms"},
        {"--out"},
        {"--out", ""},
        {"--print=yes"},
        {"--bogus"},
        {"extra"},
    };
    for (const auto& args : cases) {
        collector::CollectorOptions o;
        std::string error;
        EXPECT_FALSE(collector::parseCollectorOptions(args, o, error)) << args[0];
        // A refusal must come with a message for the user, not just a false result.
        EXPECT_FALSE(error.empty()) << args[0];
    }
}

}  // namespace
}  // namespace ombrex::test
