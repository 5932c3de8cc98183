// The page, /api/summary and --summary over reports with hostile values: shown as text, valid
// JSON, lines of a bounded width.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

#include "tests/tools/collector/StoredSamples.h"
#include "tools/collector/Aggregates.h"
#include "tools/collector/StatusPage.h"
#include "tools/collector/SummaryJson.h"
#include "tools/collector/SummaryText.h"
#include "tools/collector/VisibleText.h"

namespace ombrex::test {
namespace {

class HostilePage : public ::testing::Test {
  protected:
    std::vector<collector::StoredReport> reports_ = knownReports();
    collector::Summary summary_ = collector::summarize(reports_);
    std::vector<const collector::StoredReport*> latest_ =
        collector::latestReports(reports_, "", 50);
    // The filter box shows the filter as typed, another way in for markup.
    std::string page_ = collector::statusPage(summary_, latest_, kAttributeBreak, "this run");
};

// Occurrences of `needle` in `text`.
size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// As an operator reads the page: it fits the window, every chart names both axes (the y axis
// is also the legend of the bars' colour), no column sums latencies, values are not in link
// blue, names do not break inside, failed attempts are counted by what the reports carry, and
// the latest reports page back.
TEST_F(HostilePage, ReadsAsAnOperatorNeedsIt) {
    EXPECT_NE(page_.find("<meta name=\"viewport\" content=\"width=device-width"),
              std::string::npos);
    const size_t charts = countOf(page_, "<svg class=\"chart\"");
    EXPECT_GE(charts, 7U);
    EXPECT_EQ(countOf(page_, "viewBox=\"0 0 "), charts) << "a chart of a fixed width";
    EXPECT_EQ(countOf(page_, "(the height of a bar, its count above it)"), charts)
        << "a chart without the legend of its bars";
    EXPECT_NE(page_.find("start of each bucket, time (UTC) of "), std::string::npos);
    EXPECT_NE(page_.find("of them, previews that never showed a picture"), std::string::npos);
    EXPECT_NE(page_.find("Time to first data (ms)"), std::string::npos);
    EXPECT_NE(page_.find("Flow per attempt (KiB)"), std::string::npos);
    EXPECT_EQ(page_.find("<th>total</th>"), std::string::npos) << "a column that sums latencies";
    EXPECT_EQ(page_.find("/total\""), std::string::npos);
    EXPECT_EQ(page_.find("#06c"), std::string::npos) << "values in link blue";
    EXPECT_EQ(page_.find("break-all"), std::string::npos) << "names broken anywhere";
    EXPECT_NE(page_.find("via: how an attempt reached its stream"), std::string::npos);
    // Without any err carried, no table of "not reported" alone; with one, by err too.
    std::vector<collector::StoredReport> withoutErr = reports_;
    for (collector::StoredReport& report : withoutErr) {
        report.fields.erase(std::remove_if(report.fields.begin(), report.fields.end(),
                                           [](const auto& field) { return field.first == "err"; }),
                            report.fields.end());
    }
    const collector::Summary plain = collector::summarize(withoutErr);
    ASSERT_GT(plain.failedAttempts, 0U);
    EXPECT_EQ(collector::statusPage(plain, {}, "", "this run").find("<h3>By err</h3>"),
              std::string::npos);
    EXPECT_NE(page_.find("<h3>By err</h3>"), std::string::npos) << "the fixed set carries an err";
    // A bar of 1 beside one of 1000 is still seen.
    collector::Summary skewed;
    skewed.attemptsPerPreview = {{1, 1000}, {2, 1}};
    const std::string small = collector::statusPage(skewed, {}, "", "this run");
    EXPECT_EQ(small.find("height=\"0\""), std::string::npos) << "a count of 1 drawn as nothing";
    // Older reports: a link back from the last shown.
    const std::string paged = collector::statusPage(summary_, latest_, "CAM A", "this run", 7);
    EXPECT_NE(paged.find("href=\"/?before=7&amp;q=CAM%20A\""), std::string::npos);
    EXPECT_EQ(page_.find("older reports"), std::string::npos);
}

TEST_F(HostilePage, ReportValuesAreTextNotMarkup) {
    // The only tags are the page's own: no script element, no img, no event handler.
    for (const char* forbidden : {"<script", "<img", "onerror=\"", "<iframe", "javascript:"}) {
        EXPECT_EQ(page_.find(forbidden), std::string::npos) << forbidden;
    }
    EXPECT_NE(page_.find("&lt;script&gt;document.title=&#39;pwned&#39;&lt;/script&gt;"),
              std::string::npos);
    EXPECT_NE(page_.find("value=\"&quot;&gt;&lt;img src=x onerror="), std::string::npos);
    // Invalid UTF-8 and the NUL show as escapes; the page stays valid UTF-8.
    EXPECT_NE(page_.find("\\xFF\\xFE\\x00zz"), std::string::npos);
    EXPECT_TRUE(collector::isValidUtf8(page_));
}

// The policy lets no script run and names the page's one style element by its hash, so the
// page keeps its look under it and no other style applies.
// Invisible characters in a table name, a serial and a problem: the page, /api/summary and
// --summary show each as an escape, so no name looks empty, reversed or ends a line.
TEST(InvisibleText, IsShownAsEscapesOnEveryRenderer) {
    const std::string separators = "\xe2\x80\xa8\xe2\x80\xa9";  // U+2028 U+2029
    const std::string reversed =
        "CAM-\xe2\x80\xae"
        "321-A1";  // U+202E
    const std::string controls =
        "why\xc2\x85\xc2\x9b"
        "2J";  // NEL, CSI
    std::vector<collector::StoredReport> reports = knownReports();
    collector::StoredReport odd = storedMaster("U-INVISIBLE", "1000", "1100", "1200", "1");
    odd.id = static_cast<int64_t>(reports.size()) + 1;
    odd.table = separators;
    odd.state = 400;
    odd.verdict = "rejected";
    odd.reason = controls;
    setField(odd, "systemName", separators);
    setField(odd, "sn", reversed);
    reports.push_back(odd);
    const collector::Summary summary = collector::summarize(reports);
    const std::vector<const collector::StoredReport*> latest =
        collector::latestReports(reports, "", 50);
    // The escapes' backslash as each shows it: JSON escapes it once more.
    const struct {
        const char* name;
        std::string text;
        std::string backslash;
    } rendered[] = {
        {"page", collector::statusPage(summary, latest, "", "this run"), "\\"},
        {"/api/summary", collector::summaryJson(summary, latest), "\\\\"},
        {"--summary", collector::summaryText(summary), "\\"},
    };
    for (const auto& r : rendered) {
        SCOPED_TRACE(r.name);
        for (const std::string& raw :
             {std::string("\xe2\x80\xa8"), std::string("\xe2\x80\xa9"), std::string("\xe2\x80\xae"),
              std::string("\xc2\x85"), std::string("\xc2\x9b")}) {
            EXPECT_EQ(r.text.find(raw), std::string::npos) << collector::visibleText(raw);
        }
        const std::string& b = r.backslash;
        EXPECT_NE(
            r.text.find(b + "xE2" + b + "x80" + b + "xA8" + b + "xE2" + b + "x80" + b + "xA9"),
            std::string::npos);
        EXPECT_NE(r.text.find("why" + b + "xC2" + b + "x85" + b + "xC2" + b + "x9B2J"),
                  std::string::npos);
    }
    // The summary text has no latest reports; the page and the JSON show the serial.
    EXPECT_NE(rendered[0].text.find("CAM-\\u{202E}321-A1"), std::string::npos);
    EXPECT_NE(rendered[1].text.find("CAM-\\\\u{202E}321-A1"), std::string::npos);
}

// One 5 000-byte table name widens no row of --summary: the cell is cut and says how long the
// name is.
TEST(SummaryText, CutsLongCellsAndShowsTheirLength) {
    std::vector<collector::StoredReport> reports = knownReports();
    collector::StoredReport odd = storedMaster("U-LONG", "1000", "1100", "1200", "1");
    odd.id = static_cast<int64_t>(reports.size()) + 1;
    odd.table = std::string(5000, 'n');
    setField(odd, "systemName", odd.table);
    reports.push_back(odd);
    const std::string text = collector::summaryText(collector::summarize(reports));
    size_t longest = 0;
    for (size_t at = 0, end = 0; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        longest = std::max(longest, end - at);
    }
    EXPECT_LE(longest, 100u);
    EXPECT_NE(text.find(std::string(32, 'n') + "... (5000 characters)"), std::string::npos) << text;
}

TEST_F(HostilePage, SecurityPolicyAllowsNoScriptAndOnlyThePagesStyle) {
    const std::string& policy = collector::pageSecurityPolicy();
    EXPECT_EQ(policy.rfind("default-src 'none';", 0), 0u) << policy;
    EXPECT_EQ(policy.find("script-src"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;

    const size_t open = page_.find("<style>") + 7;
    const size_t close = page_.find("</style>");
    ASSERT_LT(open, close);
    ASSERT_EQ(page_.find("<style", close), std::string::npos) << "one style element";
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(page_.data() + open), close - open, digest);
    unsigned char base64[64];
    const int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
    const std::string source =
        "style-src 'sha256-" + std::string(reinterpret_cast<char*>(base64), length) + "';";
    EXPECT_NE(policy.find(source), std::string::npos) << policy;
}

TEST_F(HostilePage, SummaryJsonIsValidAndHoldsThePageFigures) {
    const std::string json = collector::summaryJson(summary_, latest_);
    ASSERT_TRUE(collector::isValidUtf8(json));
    cJSON* root = cJSON_Parse(json.c_str());
    ASSERT_NE(root, nullptr);
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(root, "firstDataMs");
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(data, "p50")->valueint, 100);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(
                  cJSON_GetObjectItemCaseSensitive(root, "attemptDurationMs"), "min")
                  ->valueint,
              40);
    const cJSON* first = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "latest"), 0);
    const cJSON* fields = cJSON_GetObjectItemCaseSensitive(first, "fields");
    bool serialSeen = false;
    for (const cJSON* pair = fields->child; pair != nullptr; pair = pair->next) {
        if (std::string(pair->child->valuestring) == "sn") {
            EXPECT_EQ(std::string(pair->child->next->valuestring), kScriptSerial);
            serialSeen = true;
        }
    }
    EXPECT_TRUE(serialSeen);
    cJSON_Delete(root);

    // Without values a percentile is null, not 0.
    cJSON* empty = cJSON_Parse(collector::summaryJson(collector::summarize({}), {}).c_str());
    EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(empty, "firstDataMs"), "p50")));
    cJSON_Delete(empty);

    // Each figure on the page names its place in the JSON.
    EXPECT_NE(page_.find("<td data-figure=\"/firstDataMs/p50\">100</td>"), std::string::npos);
    EXPECT_NE(page_.find("data-figure=\"/attempts/failedByErr/not reported\">2<"),
              std::string::npos);
    EXPECT_NE(page_.find("data-format=\"percent\">50.0 %<"), std::string::npos);
}

}  // namespace
}  // namespace ombrex::test
