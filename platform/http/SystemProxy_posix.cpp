#include "platform/http/SystemProxy.h"

namespace ombrex::http {

// Only the proxy variables configure a proxy here.
std::optional<ProxySettings> systemProxy() {
    return std::nullopt;
}

}  // namespace ombrex::http
