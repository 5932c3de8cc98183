#include <ombrex/Records/IChart.h>

#include <cstring>
#include <typeinfo>

#include <ombrex/Records/SystemInfo.h>
#include <ombrex/Records/VideoPreviewMaster.h>
#include <ombrex/Records/VideoPreviewSub.h>
#include "Records/QueryEncoding.h"

namespace protocol {

std::string IChart::toQueryString() const {
    return std::string();
}

IChart::~IChart() = default;

void detail::appendQueryOf(std::string& out, const IChart& record) {
    // Exactly our classes: a derived class may override toQueryString. (Ours hold no NUL:
    // they encode it.)
    const std::type_info& type = typeid(record);
    if (type == typeid(VideoPreviewMaster)) {
        appendRecordQuery(out, static_cast<const VideoPreviewMaster&>(record));
        return;
    }
    if (type == typeid(VideoPreviewSub)) {
        appendRecordQuery(out, static_cast<const VideoPreviewSub&>(record));
        return;
    }
    if (type == typeid(SystemInfo)) {
        const auto& host = static_cast<const SystemInfo&>(record);
        appendHostQuery(out, host.systemName.data(), host.systemName.size(), host.cpuId);
        return;
    }
    const std::string text = record.toQueryString();
    out.append(text.c_str(), std::strlen(text.c_str()));
}

}  // namespace protocol
