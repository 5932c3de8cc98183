#pragma once

#include <string>

namespace ombrex::collector {

// The answer to a report: {"dclogRsp":{"state":STATE,"url":"TARGET","outbuf":"OUTBUF"}}, the
// texts escaped as cJSON prints them (quote, backslash and control characters escaped, every
// other byte as it is, each text up to its first NUL byte), written straight into one string: this
// is on every report's path.
std::string replyEnvelope(const std::string& target, int state, const std::string& outbuf);

}  // namespace ombrex::collector
