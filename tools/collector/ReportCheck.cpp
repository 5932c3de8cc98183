/*
 * Judges a report by the names and order of its parameters. checkReport moves the leading host
 * keys out of the list, takes the table name from the first of them and keeps the rest as the
 * record, which compareKeys then holds against the layout found for that table. The split is done
 * even for a faulty report, so the result keeps the parameters whatever the verdict.
 */
#include "tools/collector/ReportCheck.h"

#include <map>
#include <utility>

namespace ombrex::collector {
namespace {

const std::map<std::string, std::vector<std::string>>& layouts() {
    // Built once, on the first call, and not changed afterwards, so the pointers recordLayout
    // gives out stay valid. The order inside each list matters, since compareKeys goes by
    // position.
    static const std::map<std::string, std::vector<std::string>> known = {
        {"6917_video_preview_master",
         {"clientType", "display_t", "stop_t", "data_t", "clnver", "start_t", "cn", "sn", "r", "v1",
          "pw", "via", "uuid", "repr", "playtype"}},
        {"6917_video_preview_sub",
         {"clientType", "clnver", "uuid", "sdkuuid", "seq", "sbt", "via", "sst", "flow"}},
    };
    return known;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// The fault of `actual` against `expected`, position by position; "" when they agree.
std::string compareKeys(const Params& actual, const std::vector<std::string>& expected) {
    // A key left out in the middle shows up as a wrong key, because the later ones move up.
    // "missing key" is reported only when the record ends early: the first eight keys of the sub
    // table alone give 'flow' at position 9.
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string position = std::to_string(i + 1);
        if (i >= actual.size()) {
            return "missing key " + quoted(expected[i]) + " at position " + position;
        }
        if (actual[i].first != expected[i]) {
            return "expected key " + quoted(expected[i]) + " at position " + position + ", got " +
                   quoted(actual[i].first);
        }
    }
    // Every expected key has matched by now, so the first surplus one sits right after them, at
    // position 16 for the 15 keys of the master table. `expected.back()` needs a layout that is
    // not empty.
    if (actual.size() > expected.size()) {
        return "unexpected key " + quoted(actual[expected.size()].first) + " at position " +
               std::to_string(expected.size() + 1) + ", after the last key " +
               quoted(expected.back());
    }
    return std::string();
}

}  // namespace

const std::vector<std::string>* recordLayout(const std::string& table) {
    const auto found = layouts().find(table);
    return found == layouts().end() ? nullptr : &found->second;
}

bool isClientOnlyTable(const std::string& table) {
    return table == "6917_hard_res" || table == "6917_res_info" || table == "6917_func_info";
}

ReportCheck checkReport(Params params) {
    ReportCheck check;
    size_t next = 0;
    if (next < params.size() && params[next].first == "systemName") {
        // The name is copied before the next line moves the pair away.
        check.table = params[next].second;
        check.host.push_back(std::move(params[next++]));
    }
    if (next < params.size() && params[next].first == "cpuId") {
        check.host.push_back(std::move(params[next++]));
    }
    // The pairs in front have been moved from; they must go before the remainder becomes the
    // record.
    params.erase(params.begin(), params.begin() + static_cast<std::ptrdiff_t>(next));
    check.record = std::move(params);
    // The first parameter, for the messages.
    const Params& first = check.host.empty() ? check.record : check.host;

    const std::vector<std::string>* layout = recordLayout(check.table);
    // Depends on the table alone, so it is also true when a missing "cpuId" keeps compareKeys from
    // running.
    check.knownLayout = layout != nullptr;
    // This test comes first because without "systemName" the table is empty and would be reported
    // as unknown. A leading "cpuId" also ends up in `host`, hence the look at the key itself. A
    // client-only table with both host keys matches no branch and passes.
    if (check.host.empty() || check.host[0].first != "systemName") {
        check.problem = "expected host key 'systemName' at position 1, got " +
                        (first.empty() ? std::string("nothing") : quoted(first[0].first));
    } else if (layout == nullptr && !isClientOnlyTable(check.table)) {
        check.problem = "unknown table " + quoted(check.table);
    } else if (check.host.size() < 2) {
        check.problem =
            "expected host key 'cpuId' at position 2, got " +
            (check.record.empty() ? std::string("nothing") : quoted(check.record[0].first));
    } else if (layout != nullptr) {
        check.problem = compareKeys(check.record, *layout);
    }
    return check;
}

}  // namespace ombrex::collector
