#pragma once

#include <string>

namespace ombrex::e2e {

// The host identifier a report must carry, worked out here from /sys/class/net and the host
// name, independently of the library: the hardware address of the interface with the lowest
// index that is not loopback and whose address is not all zeros, as upper-case hex pairs joined
// by "-"; without one, the host name cut to 63 bytes.
std::string expectedHostIdentifier();

}  // namespace ombrex::e2e
