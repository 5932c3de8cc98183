#include "tests/support/ServiceFaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ombrex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kNotJsonBody[] = "<html><body>statistics service</body></html>";
// In the envelope expected for Status500, state is a number and outbuf a string; here state is a
// string and outbuf an object.
constexpr char kWrongTypesBody[] = R"({"dclogRsp":{"state":"200","url":7,"outbuf":{"a":[1,2]}}})";
// 10 MiB is 160 times kKeptBodySize, so this body has to be cut.
constexpr size_t kHugeBodySize = 10u << 20;
// What the library keeps of a body.
constexpr size_t kKeptBodySize = 64u << 10;

// A body that is no envelope, with line ends, a NUL and printf directives in it.
const std::string kGarbage = std::string("garbage\r\nline %s %n %d{\"dclogRsp\":\x01") +
                             std::string(1, '\0') + "after the NUL";
// What the verdict line shows of it: cut at the NUL, CR and LF written as \r and \n, the other
// control byte as \xHH.
const std::string kGarbageShown = "garbage\\r\\nline %s %n %d{\"dclogRsp\":\\x01";

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a fault is added. The return behind it is reached only by a value outside the enumeration.
bool isAnswered(ServiceFault fault) {
    switch (fault) {
        case ServiceFault::Refused:
        case ServiceFault::ConnectTimesOut:
        case ServiceFault::Silent:
        case ServiceFault::LateAnswer:
        case ServiceFault::DropConnection:
        // A 100 response is only interim, and headers or a body that never become complete do not
        // make an answer either.
        case ServiceFault::EndlessContinue:
        case ServiceFault::TrickledHeaders:
        case ServiceFault::ShortBody:
            return false;
        // From here on a complete response arrives, whatever its status or body; that alone makes
        // it an answer.
        case ServiceFault::Status500:
        case ServiceFault::NotJson:
        case ServiceFault::GarbageBody:
        case ServiceFault::WrongTypes:
        case ServiceFault::HugeBody:
            return true;
    }
    return false;
}

test::Faults serviceFaults(ServiceFault fault, std::chrono::milliseconds lateAnswerDelay) {
    test::Faults faults;
    switch (fault) {
        case ServiceFault::Refused:
        case ServiceFault::ConnectTimesOut:
        case ServiceFault::Silent:
        case ServiceFault::EndlessContinue:
        case ServiceFault::TrickledHeaders:
        case ServiceFault::ShortBody:
            ADD_FAILURE() << "the test service does not play this fault";
            break;
        case ServiceFault::LateAnswer:
            faults.delay = lateAnswerDelay;
            break;
        case ServiceFault::DropConnection:
            faults.dropConnection = true;
            break;
        case ServiceFault::Status500:
            faults.status = 500;
            break;
        case ServiceFault::NotJson:
            faults.body = kNotJsonBody;
            break;
        case ServiceFault::GarbageBody:
            faults.body = kGarbage;
            break;
        case ServiceFault::WrongTypes:
            faults.body = kWrongTypesBody;
            break;
        case ServiceFault::HugeBody:
            faults.body = std::string(kHugeBodySize, 'x');
            break;
    }
    return faults;
}

void expectVerdictInfo(ServiceFault fault, const std::string& info) {
    switch (fault) {
        case ServiceFault::Refused:
        case ServiceFault::ConnectTimesOut:
        case ServiceFault::Silent:
        case ServiceFault::LateAnswer:
        case ServiceFault::DropConnection:
        case ServiceFault::EndlessContinue:
        case ServiceFault::TrickledHeaders:
        case ServiceFault::ShortBody:
            // Only the presence of a reason is checked, not its wording.
            EXPECT_FALSE(info.empty()) << "the line must say why there was no answer";
            break;
        case ServiceFault::Status500:
            // The body as it came, not read as an envelope that accepted the report.
            EXPECT_THAT(info, StartsWith("{\"dclogRsp\":{\"state\":200,"));
            EXPECT_THAT(info, HasSubstr("\"outbuf\":\"accepted\""));
            break;
        case ServiceFault::NotJson:
            EXPECT_EQ(info, kNotJsonBody);
            break;
        case ServiceFault::GarbageBody:
            EXPECT_EQ(info, kGarbageShown);
            break;
        case ServiceFault::WrongTypes:
            // JSON with wrong member types leaves the info empty, unlike a body that is no JSON,
            // which is expected back as text.
            EXPECT_EQ(info, "");
            break;
        case ServiceFault::HugeBody:
            // Of the 10485760 bytes sent, exactly 65536 must be left.
            EXPECT_EQ(info.size(), kKeptBodySize);
            EXPECT_EQ(info.find_first_not_of('x'), std::string::npos);
            break;
    }
}

bool UnansweringServices::start(std::initializer_list<ServiceFault> faults,
                                std::chrono::milliseconds lateAnswerDelay) {
    for (const ServiceFault fault : faults) {
        switch (fault) {
            case ServiceFault::Refused:
                if (!refused_.ready()) {
                    return false;
                }
                break;
            case ServiceFault::Silent:
                if (!silent_.start()) {
                    return false;
                }
                break;
            case ServiceFault::LateAnswer:
            case ServiceFault::DropConnection: {
                test::StatisticsService& service =
                    fault == ServiceFault::LateAnswer ? late_ : dropping_;
                if (!service.start("127.0.0.1", 0)) {
                    return false;
                }
                service.setFaults(serviceFaults(fault, lateAnswerDelay));
                break;
            }
            default:
                ADD_FAILURE() << "not a service without an answer";
                return false;
        }
    }
    return true;
}

std::string UnansweringServices::baseUrl(ServiceFault fault) const {
    switch (fault) {
        case ServiceFault::Refused:
            return refused_.baseUrl();
        case ServiceFault::Silent:
            return silent_.baseUrl();
        case ServiceFault::LateAnswer:
            return late_.baseUrl();
        case ServiceFault::DropConnection:
            return dropping_.baseUrl();
        default:
            ADD_FAILURE() << "not a service without an answer";
            return std::string();
    }
}

size_t UnansweringServices::reached(ServiceFault fault) const {
    switch (fault) {
        case ServiceFault::Silent:
            return static_cast<size_t>(silent_.accepted());
        case ServiceFault::LateAnswer:
            return late_.requests().size();
        case ServiceFault::DropConnection:
            return dropping_.requests().size();
        // Refused comes here as well, since a refused connection reaches no server that could
        // count it. Unlike baseUrl, this does not fail the test.
        default:
            return 0;
    }
}

}  // namespace ombrex::test
