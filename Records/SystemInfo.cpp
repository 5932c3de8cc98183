#include <ombrex/Records/SystemInfo.h>

#include "Records/FieldTable.h"

namespace protocol {
namespace {

using F = fields::Field<SystemInfo>;
constexpr F kFields[] = {
    {"systemName", &SystemInfo::systemName},
    {"cpuId", &SystemInfo::cpuId},
};

}  // namespace

SystemInfo::SystemInfo() {
    SystemInfo::fromJSON(nullptr);
}

void SystemInfo::fromJSON(const cJSON* tree) {
    fields::read(*this, tree, kFields);
}

cJSON* SystemInfo::toJSON() const {
    return fields::write(*this, kFields);
}

const char* SystemInfo::recordName() const {
    return "systemInfo";
}

std::string SystemInfo::toQueryString() const {
    std::string out;
    detail::appendHostQuery(out, systemName.data(), systemName.size(), cpuId);
    return out;
}

}  // namespace protocol
