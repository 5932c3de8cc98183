#pragma once

#include <string>
#include <vector>

namespace ombrex::bench {

// While `addresses` is not null, the transport that does nothing appends each address it is
// given to it (setUp only: never while timing).
void captureAddresses(std::vector<std::string>* addresses);

// While true, the transport answers each report as a service that refuses it: HTTP 200 with an
// envelope whose state is 500.
void refuseReports(bool refuse);

}  // namespace ombrex::bench
