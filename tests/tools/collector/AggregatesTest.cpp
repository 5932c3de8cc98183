// The figures of the page, /api/summary and --summary, on a small fixed set of reports whose
// figures are worked out by hand (tests/collector/StoredSamples.cpp).
#include <gtest/gtest.h>

#include <numeric>

#include "tests/tools/collector/StoredSamples.h"
#include "tools/collector/Aggregates.h"
#include "tools/collector/VisibleText.h"

namespace ombrex::test {
namespace {

using collector::Figure;
using collector::HistogramBar;
using collector::kMasterTable;
using collector::kSubTable;
using collector::StoredReport;
using collector::Summary;

// The histogram as (low, count) pairs, the bar below the first bound as low -1000000.
std::vector<std::pair<int64_t, uint64_t>> bars(const Figure& figure) {
    std::vector<std::pair<int64_t, uint64_t>> out;
    for (const HistogramBar& bar : figure.histogram) {
        // The expected lists in this file hold no -1000000 pair, so a bar below the first bound
        // that turns up without a value in it fails the comparison.
        out.emplace_back(bar.low.value_or(-1000000), bar.count);
    }
    return out;
}

class KnownReports : public ::testing::Test {
  protected:
    // Must stay declared before summary_, whose initializer reads it: members are initialized in
    // the order of their declaration. GoogleTest builds a new fixture for each test, so no test
    // sees another's changes.
    std::vector<StoredReport> reports_ = knownReports();
    Summary summary_ = collector::summarize(reports_);
};

TEST_F(KnownReports, CountsPerTableAndVerdict) {
    EXPECT_EQ(summary_.reports, 11u);
    // Stops the test on a wrong number of tables before the at() calls below, which throw for a
    // missing key.
    ASSERT_EQ(summary_.tables.size(), 2u);
    const auto& masters = summary_.tables.at(kMasterTable);
    EXPECT_EQ(masters.reports, 6u);
    EXPECT_EQ(masters.accepted, 5u);
    EXPECT_EQ(masters.rejected, 1u);
    EXPECT_EQ(summary_.tables.at(kSubTable).reports, 5u);
    EXPECT_EQ(summary_.tables.at(kSubTable).accepted, 5u);
    // The two tables added up: 5 + 5 accepted and 1 rejected make the 11 reports. Comparing the
    // whole map also fails on an extra verdict.
    EXPECT_EQ(summary_.verdicts,
              (std::map<std::string, uint64_t>{{"accepted", 10}, {"rejected", 1}}));
    EXPECT_EQ(summary_.problems.size(), 1u);
}

TEST_F(KnownReports, TimeToFirstDataAndPictureWithUnsetTimes) {
    // Known: 50, 100, 400 ms. Unset: "-1" (C), an empty start (E), a start of 20 digits (hostile).
    const Figure& data = summary_.firstDataMs;
    // Known and unset add up to the 6 master reports: an unusable time is counted as unset instead
    // of being left out or read as 0.
    EXPECT_EQ(data.known, 3u);
    EXPECT_EQ(data.unset, 3u);
    // Nearest rank over 50, 100, 400: p50 takes rank ceil(0.5 * 3) = 2, which is 100, and p90
    // takes rank ceil(0.9 * 3) = 3, which is 400.
    EXPECT_EQ(data.p50, 100);
    EXPECT_EQ(data.p90, 400);
    EXPECT_EQ(data.p99, 400);
    EXPECT_EQ(data.min, 50);
    EXPECT_EQ(data.max, 400);
    EXPECT_EQ(data.total, 550);
    // A bar's low bound belongs to the bar: 100 counts in the bar from 100, not in the one from 0.
    // Bars without values stay in the list with count 0, and the unset times are in no bar.
    EXPECT_EQ(
        bars(data),
        (std::vector<std::pair<int64_t, uint64_t>>{
            {0, 1}, {100, 1}, {250, 1}, {500, 0}, {1000, 0}, {2000, 0}, {5000, 0}, {10000, 0}}));

    // Known: 300 and 1000 ms; the lower median is the nearest rank.
    const Figure& picture = summary_.firstPictureMs;
    EXPECT_EQ(picture.known, 2u);
    // Of the 6 previews 3 have no picture, and E has one but no start to measure from, which
    // leaves 2 known and 4 unset.
    EXPECT_EQ(picture.unset, 4u);
    EXPECT_EQ(picture.p50, 300);
    EXPECT_EQ(picture.p90, 1000);
    EXPECT_EQ(picture.p99, 1000);
}

TEST_F(KnownReports, PreviewsWithoutPictureAndAttemptsPerPreview) {
    EXPECT_EQ(summary_.previews, 6u);
    // B (empty), C (-1) and the hostile one (invalid UTF-8); E has a picture without a start.
    EXPECT_EQ(summary_.previewsWithoutPicture, 3u);
    EXPECT_DOUBLE_EQ(summary_.shareWithoutPicture, 0.5);
    EXPECT_EQ(summary_.previewsWithoutUuid, 1u);
    // Keys are attempts, values are previews. The values add up to 5, one short of the 6 previews,
    // which matches the one without a uuid. Keys times values give 0 * 2 + 1 * 1 + 2 * 2 = 5, the
    // number of attempts.
    EXPECT_EQ(summary_.attemptsPerPreview, (std::map<int64_t, uint64_t>{{0, 2}, {1, 1}, {2, 2}}));
}

TEST_F(KnownReports, FailedAttemptsByErrAndVia) {
    // A's attempt before its played via, and both of C's (C's via is -1). B's attempt played.
    EXPECT_EQ(summary_.attempts, 5u);
    EXPECT_EQ(summary_.failedAttempts, 3u);
    // Both maps add up to the 3 failed attempts. One that carries no usable err is kept under "not
    // reported", so it does not vanish from the breakdown.
    EXPECT_EQ(summary_.failedByErr,
              (std::map<std::string, uint64_t>{{"9", 1}, {"not reported", 2}}));
    EXPECT_EQ(summary_.failedByVia, (std::map<std::string, uint64_t>{{"11", 1}, {"3", 2}}));
}

TEST_F(KnownReports, FlowAndDurationPerAttempt) {
    // 0, 100 and 512 KiB; an empty flow and "abc" are unset.
    EXPECT_EQ(summary_.flowKiB.known, 3u);
    EXPECT_EQ(summary_.flowKiB.unset, 2u);
    EXPECT_EQ(summary_.flowKiB.p50, 100);
    EXPECT_EQ(summary_.flowKiB.p90, 512);
    EXPECT_EQ(summary_.flowKiB.total, 612);
    EXPECT_EQ(bars(summary_.flowKiB),
              (std::vector<std::pair<int64_t, uint64_t>>{
                  {0, 1}, {1, 0}, {64, 1}, {256, 1}, {1024, 0}, {4096, 0}, {16384, 0}}));
    // sst - sbt is 40 ms, except where "sbt" is -1.
    EXPECT_EQ(summary_.durationMs.known, 4u);
    EXPECT_EQ(summary_.durationMs.unset, 1u);
    EXPECT_EQ(summary_.durationMs.p99, 40);
}

TEST_F(KnownReports, PreviewsOverTime) {
    // Received from 1 s to 130 s: 10 s buckets from 0, 14 of them.
    EXPECT_EQ(summary_.bucketMs, 10000);
    // Guards the fixed indexes 0, 6 and 13 below. A report at 130 s falls into bucket 130000 /
    // 10000 = 13, so 14 buckets are needed, empty ones included.
    ASSERT_EQ(summary_.previewsOverTime.size(), 14u);
    EXPECT_EQ(summary_.previewsOverTime[0].previews, 3u);
    EXPECT_EQ(summary_.previewsOverTime[0].withoutPicture, 2u);
    EXPECT_EQ(summary_.previewsOverTime[6].startMs, 60000);
    EXPECT_EQ(summary_.previewsOverTime[6].previews, 2u);
    EXPECT_EQ(summary_.previewsOverTime[6].withoutPicture, 0u);
    EXPECT_EQ(summary_.previewsOverTime[13].previews, 1u);
    uint64_t all = 0;
    for (const auto& bucket : summary_.previewsOverTime) {
        all += bucket.previews;
    }
    // Buckets 0, 6 and 13 already hold 3 + 2 + 1 = 6, so this proves that the other eleven are
    // empty and that no preview is counted twice.
    EXPECT_EQ(all, 6u);
}

TEST(Aggregates, NoReportsGiveNoFigures) {
    const Summary summary = collector::summarize({});
    EXPECT_EQ(summary.previews, 0u);
    // The plain division would be 0 / 0, a NaN that equals nothing, so the share has to be a real
    // 0 when there are no previews.
    EXPECT_EQ(summary.shareWithoutPicture, 0.0);
    EXPECT_FALSE(summary.firstDataMs.p50);
    EXPECT_TRUE(summary.previewsOverTime.empty());
}

TEST(Aggregates, TimeBeforeTheStartGetsTheBarBelowZero) {
    // The wall clock set back between the start and the first data.
    const Summary summary = collector::summarize({storedMaster("A", "5000", "4990", "5100", "20")});
    // 4990 - 5000 = -10: the negative difference stays a known value and is neither clamped to 0
    // nor treated as unset.
    EXPECT_EQ(summary.firstDataMs.p50, -10);
    // An optional that holds 0 would be true here, so this tells a bar without a lower bound from
    // the bar that starts at 0.
    ASSERT_FALSE(summary.firstDataMs.histogram.front().low);
    EXPECT_EQ(summary.firstDataMs.histogram.front().count, 1u);
}

TEST(Aggregates, NearestRankPercentiles) {
    std::vector<int64_t> hundred(100);
    // Fills in 1 to 100, so the value at rank r is r itself and the expected result equals the
    // percentile.
    std::iota(hundred.begin(), hundred.end(), 1);
    // The rank is p percent of the size, rounded up. For {1, 2}, p50 gives exactly rank 1, while
    // p51 gives 1.02 and so rank 2; for ten values p99 gives 9.9 and so rank 10.
    const struct {
        std::vector<int64_t> sorted;
        int p;
        int64_t expected;
    } cases[] = {
        {hundred, 50, 50},   {hundred, 90, 90}, {hundred, 99, 99},
        {hundred, 100, 100}, {{7}, 50, 7},      {{7}, 99, 7},
        {{1, 2}, 50, 1},     {{1, 2}, 51, 2},   {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 99, 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(collector::nearestRank(c.sorted, c.p), c.expected)
            << "p" << c.p << " of " << c.sorted.size();
    }
}

TEST(Aggregates, FieldValues) {
    const struct {
        // The text with a NUL needs its explicit length of 4, as a plain C string would end after
        // "12". Its literal is split because "\03" would be read as one octal escape.
        std::string text;
        // Differs from `integer` in one case only: "-1" is a valid integer but an unset time.
        std::optional<int64_t> time;
        // The whole text must be digits after an optional minus: a plus sign, a blank or a
        // trailing letter gives no value. 9999999999999999999 is above the int64_t maximum of
        // 9223372036854775807 and gives none either, instead of wrapping round.
        std::optional<int64_t> integer;
    } cases[] = {
        {"1568968215123", 1568968215123, 1568968215123},
        {"0", 0, 0},
        {"", std::nullopt, std::nullopt},
        {"-1", std::nullopt, -1},
        {"+5", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5a", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"999999999999999999", 999999999999999999, 999999999999999999},
        {"9999999999999999999", std::nullopt, std::nullopt},
        {std::string("12\0"
                     "3",
                     4),
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(collector::timeValue(&c.text), c.time) << c.text;
        EXPECT_EQ(collector::integerValue(&c.text), c.integer) << c.text;
    }
    EXPECT_FALSE(collector::timeValue(nullptr));
}

TEST_F(KnownReports, LatestReportsNewestFirstFilteredBySerialOrUuid) {
    // Reduces the returned pointers to ids and keeps their order, so the comparisons below check
    // the sorting as well as the selection.
    auto ids = [this](const std::string& filter, size_t limit) {
        std::vector<int64_t> out;
        for (const StoredReport* r : collector::latestReports(reports_, filter, limit)) {
            out.push_back(r->id);
        }
        return out;
    };
    EXPECT_EQ(ids("", 3), (std::vector<int64_t>{11, 10, 9}));
    EXPECT_EQ(ids("B", 10), (std::vector<int64_t>{5, 4}));       // uuid
    EXPECT_EQ(ids("sdk-C-1", 10), (std::vector<int64_t>{7}));    // sdkuuid
    EXPECT_EQ(ids("<script>", 10), (std::vector<int64_t>{11}));  // serial
    // The limit applies after the filter: cutting to the newest two first would leave 11 and 10,
    // of which only 10 matches.
    EXPECT_EQ(ids("CAM-A1", 2), (std::vector<int64_t>{10, 9}));  // serial, limited
    EXPECT_TRUE(ids("no such device", 10).empty());
}

TEST(VisibleText, ShowsEveryByteAsText) {
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"plain CAM-1 2", "plain CAM-1 2"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
        {"\xff\xfe", "\\xFF\\xFE"},
        {"\xc3", "\\xC3"},                    // cut sequence
        {"\xc0\xaf", "\\xC0\\xAF"},           // overlong "/"
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"back\\slash \\x41", "back\\\\slash \\\\x41"},
        {"nel\xc2\x85 csi\xc2\x9b", "nel\\xC2\\x85 csi\\xC2\\x9B"},      // C1 controls
        {"\xe2\x80\xa8\xe2\x80\xa9", "\\xE2\\x80\\xA8\\xE2\\x80\\xA9"},  // line, paragraph
        {"abc\xe2\x80\xae"
         "def",
         "abc\\u{202E}def"},                                   // right-to-left override
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u{2066}x\\u{2069}"},  // isolate and its end
        {"zero\xe2\x80\x8bwidth\xef\xbb\xbf", "zero\\u{200B}width\\u{FEFF}"},
        {"tag\xf3\xa0\x80\x81", "tag\\u{E0001}"},
        {"\xc2\xa0\xe2\x80\x83", "\xc2\xa0\xe2\x80\x83"},  // visible blanks stay
        {kScriptSerial, kScriptSerial},  // markup is escaped where it is written, not here
    };
    for (const auto& c : cases) {
        EXPECT_EQ(collector::visibleText(c.bytes), c.shown);
        // Holds even for input such as "\xff\xfe", since the escapes themselves are plain ASCII.
        EXPECT_TRUE(collector::isValidUtf8(collector::visibleText(c.bytes)));
    }
    // Both kinds of quotes are escaped along with the angle brackets, so the text cannot end an
    // attribute value it is written into.
    EXPECT_EQ(collector::htmlEscaped(kAttributeBreak),
              "&quot;&gt;&lt;img src=x onerror=&quot;document.title=&#39;pwned&#39;&quot;&gt;");
}

}  // namespace
}  // namespace ombrex::test
