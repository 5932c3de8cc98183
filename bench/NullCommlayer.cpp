// The communication layer of ombrex_bench: sends nothing and accepts every report, so that the
// benchmarks measure the library's own work on the way to the transport.

#include "platform/commlayer/ReportDclogCommon.h"

namespace commlayer {

bool CReportDclogCommon::request(protocol::DclogRspData& reply, const std::string& /*address*/,
                                 bool /*probe*/, RequestOutcome& /*outcome*/) {
    reply.dclogRsp.state = 200;
    return true;
}

}  // namespace commlayer
