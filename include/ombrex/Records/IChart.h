#pragma once

#include <string>

#include <ombrex/Foundation/Export.h>

namespace protocol {

/// A record in its URL query form: key=value pairs joined by "&", in the record's fixed order.
/// Bytes that would change the structure of the query ("%", "&", "=", "#", "+", "?" and
/// control bytes) are percent-encoded; every other byte is copied as it is.
class OMBREX_API IChart {
  public:
    /// The base gives the empty text.
    virtual std::string toQueryString() const;
    virtual ~IChart();
};

}  // namespace protocol
