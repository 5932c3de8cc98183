#pragma once

#include <string>

// Test double of the hardware-signature library (library ombrex_fake_hdsig): HD_GetMACAddr and
// HD_GetComputerName write texts that the test sets, and count their calls. Thread-safe.
namespace ombrex {
namespace test {

// The MAC text given until a test sets another.
constexpr const char kFakeDefaultMac[] = "02-00-5E-10-20-30";
// The computer name given until a test sets another.
constexpr const char kFakeDefaultComputerName[] = "fake-host";

// What the fake does with a text that does not fit a 64-byte buffer with its terminator.
enum class Overlong {
    Cut,         // writes the first 63 bytes and a terminator, as the library promises
    FillBuffer,  // writes the first 64 bytes and no terminator: the most the library may write
};

class FakeHardwareSignature {
  public:
    // Restores the default texts, Overlong::Cut and zero counters.
    static void reset();
    static void setMac(const std::string& text);
    static void setComputerName(const std::string& text);
    static void setOverlong(Overlong mode);

    static int macCalls();
    static int computerNameCalls();
    // Whether all 64 bytes of the buffer were zero when HD_GetMACAddr was last called.
    static bool macBufferWasZeroed();
};

}  // namespace test
}  // namespace ombrex
