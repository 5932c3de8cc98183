#pragma once

#include <string>
#include <string_view>

namespace ombrex::collector {

// The answer to a report: {"dclogRsp":{"state":STATE,"url":"TARGET","outbuf":"OUTBUF"}}, the
// texts escaped as cJSON prints them (quote, backslash and control characters escaped, every
// other byte as it is, each text up to its first NUL byte), written straight into one string: this
// is on every report's path.
std::string replyEnvelope(std::string_view target, int state, std::string_view outbuf);
// The same answer appended to `out`.
void appendReplyEnvelope(std::string& out, std::string_view target, int state,
                         std::string_view outbuf);

}  // namespace ombrex::collector
