#pragma once

#include <string>
#include <vector>

namespace ombrex::bench {

// While `addresses` is not null, the transport that does nothing appends each address it is
// given to it (setUp only: never while timing).
void captureAddresses(std::vector<std::string>* addresses);

}  // namespace ombrex::bench
