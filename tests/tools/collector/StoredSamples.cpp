#include "tests/tools/collector/StoredSamples.h"

#include "tools/collector/Aggregates.h"

namespace ombrex::test {

using collector::StoredReport;

const std::string kScriptSerial = "<script>document.title='pwned'</script>";
const std::string kAttributeBreak = "\"><img src=x onerror=\"document.title='pwned'\">";
const std::string kInvalidUtf8 = std::string("\xff\xfe\0zz", 5);

namespace {

StoredReport stored(const char* table, int64_t receivedMs) {
    StoredReport report;
    report.receivedMs = receivedMs;
    report.table = table;
    report.verdict = "accepted";
    report.fields = {{"systemName", table}, {"cpuId", "00-00-5E-00-53-2A"}};
    return report;
}

}  // namespace

void setField(StoredReport& report, const std::string& key, const std::string& value) {
    for (auto& field : report.fields) {
        if (field.first == key) {
            field.second = value;
            return;
        }
    }
    report.fields.emplace_back(key, value);
}

StoredReport storedMaster(const std::string& uuid, const std::string& start,
                          const std::string& data, const std::string& display,
                          const std::string& via, int64_t receivedMs) {
    StoredReport report = stored(collector::kMasterTable, receivedMs);
    report.fields.insert(report.fields.end(), {{"clientType", "82"},
                                               {"display_t", display},
                                               {"stop_t", ""},
                                               {"data_t", data},
                                               {"clnver", "1.0.0.1"},
                                               {"start_t", start},
                                               {"cn", "1"},
                                               {"sn", "CAM-A1-000101"},
                                               {"r", "-1"},
                                               {"v1", "0"},
                                               {"pw", ""},
                                               {"via", via},
                                               {"uuid", uuid},
                                               {"repr", "0"},
                                               {"playtype", "1"}});
    return report;
}

StoredReport storedSub(const std::string& uuid, const std::string& seq, const std::string& via,
                       const std::string& flow, int64_t receivedMs) {
    StoredReport report = stored(collector::kSubTable, receivedMs);
    report.fields.insert(report.fields.end(), {{"clientType", "82"},
                                               {"clnver", "1.0.0.1"},
                                               {"uuid", uuid},
                                               {"sdkuuid", "sdk-" + uuid + "-" + seq},
                                               {"seq", seq},
                                               {"sbt", "1000"},
                                               {"via", via},
                                               {"sst", "1040"},
                                               {"flow", flow}});
    return report;
}

std::vector<StoredReport> knownReports() {
    std::vector<StoredReport> reports;
    // A: first data after 100 ms, first picture after 300 ms; attempt 0 (via 11) failed
    // before attempt 1 played with the preview's via 20.
    reports.push_back(storedSub("A", "0", "11", "0"));
    reports.push_back(storedSub("A", "1", "20", "512"));
    reports.push_back(storedMaster("A", "1000", "1100", "1300", "20"));
    // B: data after 50 ms, never a picture.
    reports.push_back(storedSub("B", "0", "5", "100"));
    reports.push_back(storedMaster("B", "2000", "2050", "", "5", 2500));
    // C: no attempt played (via -1), times unset as -1; one attempt carries an "err", the
    // other's flow is unset and its times garbage.
    reports.push_back(storedSub("C", "0", "3", ""));
    setField(reports.back(), "err", "9");
    reports.push_back(storedSub("C", "1", "3", "abc"));
    setField(reports.back(), "sbt", "-1");
    reports.push_back(storedMaster("C", "3000", "-1", "-1", "-1", 3000));
    // D: no uuid, so its attempts cannot be matched; data after 400 ms, picture after 1000 ms.
    reports.push_back(storedMaster("", "4000", "4400", "5000", "7", 65000));
    // E: start unset: a picture, but neither time is known.
    reports.push_back(storedMaster("E", "", "6000", "7000", "-1", 65000));
    // Hostile: markup in the serial and uuid, a time beyond 18 digits, garbage and invalid
    // UTF-8 in the times; rejected.
    reports.push_back(
        storedMaster(kAttributeBreak, "99999999999999999999", "1e3", kInvalidUtf8, "20", 130000));
    setField(reports.back(), "sn", kScriptSerial);
    reports.back().verdict = "rejected";
    reports.back().reason = "expected key 'clientType' at position 1, got 'sn'";
    for (size_t i = 0; i < reports.size(); ++i) {
        reports[i].id = static_cast<int64_t>(i + 1);
    }
    return reports;
}

}  // namespace ombrex::test
