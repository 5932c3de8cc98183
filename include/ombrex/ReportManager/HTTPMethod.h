#pragma once

#include <cstdint>

namespace ombrex {

/// Request method of CReportManager::shortExchange, handed to the HTTP client as one byte.
enum HTTPMethod : uint8_t {
    HTTP_GET = 0,
    HTTP_POST = 1,
    HTTP_PUT = 2,
    HTTP_DELETE = 3,
    HTTP_HEAD = 4,
};

}  // namespace ombrex
