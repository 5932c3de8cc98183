// The communication layer of ombrex_bench: sends nothing and accepts every report, so that the
// benchmarks measure the library's own work on the way to the transport.

#include "bench/NullCommlayer.h"

#include "platform/commlayer/ReportDclogCommon.h"

namespace ombrex::bench {
namespace {

std::vector<std::string>* g_capture = nullptr;
bool g_refuse = false;

}  // namespace

void captureAddresses(std::vector<std::string>* addresses) {
    g_capture = addresses;
}

void refuseReports(bool refuse) {
    g_refuse = refuse;
}

}  // namespace ombrex::bench

namespace commlayer {

bool CReportDclogCommon::request(protocol::DclogRspData& reply, const std::string& address,
                                 bool /*probe*/, RequestOutcome& outcome) {
    if (ombrex::bench::g_capture)
        ombrex::bench::g_capture->push_back(address);
    outcome = RequestOutcome();
    if (ombrex::bench::g_refuse) {
        outcome.httpStatus = 200;
        outcome.replyState = "500";
        outcome.reason = "the reply state is not 200";
        reply.dclogRsp.state = 0;
        reply.dclogRsp.outbuf = "refused";
        return true;
    }
    reply.dclogRsp.state = 200;
    return true;
}

}  // namespace commlayer
