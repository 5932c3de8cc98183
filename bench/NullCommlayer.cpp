// The communication layer of ombrex_bench: sends nothing and accepts every report, so that the
// benchmarks measure the library's own work on the way to the transport.

#include "bench/NullCommlayer.h"

#include "platform/commlayer/ReportDclogCommon.h"

namespace ombrex::bench {
namespace {

std::vector<std::string>* g_capture = nullptr;

}  // namespace

void captureAddresses(std::vector<std::string>* addresses) {
    g_capture = addresses;
}

}  // namespace ombrex::bench

namespace commlayer {

bool CReportDclogCommon::request(protocol::DclogRspData& reply, const std::string& address,
                                 bool /*probe*/, RequestOutcome& /*outcome*/) {
    if (ombrex::bench::g_capture)
        ombrex::bench::g_capture->push_back(address);
    reply.dclogRsp.state = 200;
    return true;
}

}  // namespace commlayer
