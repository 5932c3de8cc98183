/*
 * Turns a received report into the form that is stored, judging it on the way, and looks up single
 * fields in that form.
 */
#include "tools/collector/StoredReport.h"

namespace ombrex::collector {

const std::string& verdictOf(const Report& report) {
    static const std::string unanswered = "unanswered";
    static const std::string accepted = "accepted";
    static const std::string rejected = "rejected";
    // Tested before the state, because a dropped report got no answer whatever its state says.
    if (report.dropped) {
        return unanswered;
    }
    return report.state == 200 ? accepted : rejected;
}

StoredReport storedFormOf(const Report& report, int64_t id) {
    StoredReport stored;
    stored.id = id;
    stored.receivedMs = report.timeMs;
    stored.table = report.check.table;
    stored.target = report.target;
    stored.state = report.state;
    stored.verdict = verdictOf(report);
    stored.reason = report.check.problem;
    // Host keys go in front, so fieldOf, which stops at the first match, prefers them over a
    // record field of the same name.
    stored.fields = report.check.host;
    stored.fields.insert(stored.fields.end(), report.check.record.begin(),
                         report.check.record.end());
    return stored;
}

const std::string* fieldOf(const StoredReport& report, const std::string& key) {
    for (const auto& field : report.fields) {
        if (field.first == key) {
            return &field.second;
        }
    }
    return nullptr;
}

}  // namespace ombrex::collector
