// The collector's forms of a report: its JSON line (--out) and its readable form (--print).
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/collector/ReportSamples.h"
#include "tools/collector/ReportCheck.h"
#include "tools/collector/ReportFormat.h"

namespace ombrex::test {
namespace {

using collector::checkReport;
using collector::Params;
using collector::Report;

// The pairs of a JSON array of [key, value] arrays; fails the test on any other shape.
Params pairsOf(const cJSON* array) {
    Params pairs;
    EXPECT_TRUE(cJSON_IsArray(array));
    const cJSON* pair = nullptr;
    cJSON_ArrayForEach(pair, array) {
        EXPECT_EQ(cJSON_GetArraySize(pair), 2);
        const cJSON* key = cJSON_GetArrayItem(pair, 0);
        const cJSON* value = cJSON_GetArrayItem(pair, 1);
        if (!cJSON_IsString(key) || !cJSON_IsString(value)) {
            ADD_FAILURE() << "pair of non-strings";
            continue;
        }
        pairs.emplace_back(key->valuestring, value->valuestring);
    }
    return pairs;
}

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
    EXPECT_EQ(line.find('\n'), std::string::npos);

    cJSON* root = cJSON_Parse(line.c_str());
    ASSERT_NE(root, nullptr) << line;
    EXPECT_EQ(memberNames(root),
              (std::vector<std::string>{"time", "table", "host", "record", "fields", "state"}));
    const cJSON* time = cJSON_GetObjectItemCaseSensitive(root, "time");
    ASSERT_TRUE(cJSON_IsNumber(time));
    EXPECT_EQ(static_cast<int64_t>(time->valuedouble), 1797962236782);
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
    EXPECT_EQ(fields, all);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(root, "state")->valueint, 200);
    cJSON_Delete(root);
}

TEST(ReportJsonLine, CarriesTheProblemAndADroppedMarkAndEscapesValues) {
    Report report;
    report.timeMs = 5;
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
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(root, "record")), 0);
    cJSON_Delete(root);
}

TEST(ReportReadableForm, ShowsVerdictHostAndRecordOnTwoLines) {
    Report report;
    report.check = checkReport(masterReport());
    const std::string accepted = collector::readableForm(report);
    EXPECT_EQ(std::count(accepted.begin(), accepted.end(), '\n'), 2) << accepted;
    EXPECT_NE(accepted.find(kMaster + " accepted [cpuId 1A-4E-2C-1B-72-FE]\n"), std::string::npos)
        << accepted;
    EXPECT_NE(accepted.find(" clientType=82 display_t=1568968215800 "), std::string::npos);
    EXPECT_NE(accepted.find(" pw=\"liveTotal:2, quentaLive:1, cycle:5\" via=20 "),
              std::string::npos)
        << accepted;

    report.check = checkReport(withTable(subReport(), "x"));
    report.state = 400;
    EXPECT_NE(collector::readableForm(report).find(" x rejected: unknown table 'x' "),
              std::string::npos);
}

}  // namespace
}  // namespace ombrex::test
