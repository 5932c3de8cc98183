#include <ombrex/Records/IChart.h>

namespace protocol {

std::string IChart::toQueryString() const {
    return std::string();
}

IChart::~IChart() = default;

}  // namespace protocol
