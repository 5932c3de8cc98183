#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>

#include "tests/support/LoopbackSockets.h"
#include "tests/support/StatisticsService.h"

// The ways a statistics service fails, shared by the tests that point the library at one.
namespace ombrex::test {

enum class ServiceFault {
    Refused,          // nothing listens on the port
    ConnectTimesOut,  // the connection is never accepted
    Silent,           // accepted, never answered
    LateAnswer,       // the answer comes after the total time-out
    DropConnection,   // the connection is closed before any answer
    EndlessContinue,  // "100 Continue" again and again, never a final answer
    TrickledHeaders,  // a status line, then header bytes one a second
    ShortBody,        // a body shorter than its Content-Length, then nothing
    Status500,        // HTTP 500 with the usual reply envelope as its body
    NotJson,          // HTTP 200 with an HTML page as its body
    GarbageBody,      // HTTP 200 with a body that is no envelope: line ends, a NUL, directives
    WrongTypes,       // HTTP 200 with an envelope whose members have the wrong types
    HugeBody,         // HTTP 200 with a 10 MB body
};

// Whether an HTTP response arrives: the verdict line says "ret: 1" and no back-off window
// opens. Otherwise "ret: 0", and the reports right after it are held back.
bool isAnswered(ServiceFault fault);

// The test service's settings that play `fault` (LateAnswer, DropConnection and the answered
// faults; the others need a server of their own): a late answer waits `lateAnswerDelay`.
test::Faults serviceFaults(ServiceFault fault, std::chrono::milliseconds lateAnswerDelay);

// Checks what the verdict line of a report to a service with `fault` says about the answer
// (its "info"): why there was none, or the body as it came, cut to what the library keeps.
void expectVerdictInfo(ServiceFault fault, const std::string& info);

// Services that give no answer, each on a loopback port of its own: for Refused, Silent,
// LateAnswer and DropConnection. They stop when the object goes. Not thread-safe.
class UnansweringServices {
  public:
    // Starts a service for each of `faults` (a late answer waits `lateAnswerDelay`); false when
    // one could not be started.
    bool start(std::initializer_list<ServiceFault> faults,
               std::chrono::milliseconds lateAnswerDelay);
    std::string baseUrl(ServiceFault fault) const;
    // The connections (Silent) or requests (LateAnswer, DropConnection) that reached a service.
    size_t reached(ServiceFault fault) const;

  private:
    RefusedPort refused_;
    SilentServer silent_;
    test::StatisticsService late_;
    test::StatisticsService dropping_;
};

}  // namespace ombrex::test
