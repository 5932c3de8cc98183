#pragma once

#include <string>

#include <ombrex/Foundation/Export.h>
#include <ombrex/Records/IChart.h>
#include <ombrex/Records/JSONStruct.h>

namespace protocol {

/// The reporting host, sent first in every report: the statistics table and the host identifier.
struct OMBREX_API SystemInfo : public IInboundData, public IChart {
    SystemInfo();
    void fromJSON(const cJSON* tree) override;
    cJSON* toJSON() const override;
    const char* recordName() const override;
    std::string toQueryString() const override;

    std::string systemName;
    std::string cpuId;
};

}  // namespace protocol
