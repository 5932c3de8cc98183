/*
 * Defines HD_GetMACAddr and HD_GetComputerName with answers chosen by the test instead of read
 * from the machine. The static setters of FakeHardwareSignature change one process-wide state, the
 * two functions answer from it and record their calls there, and the getters read the record. Each
 * access takes the state's mutex, so the code under test may call from other threads. The state
 * outlasts a test, so reset() is needed to start afresh.
 */
#include "tests/support/FakeHardwareSignature.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/hdsig/HardwareSignature.h"

namespace ombrex {
namespace test {
namespace {

constexpr size_t kBufferSize = 64;

struct SignatureState {
    std::mutex mutex;
    std::string mac = kFakeDefaultMac;
    std::string computerName = kFakeDefaultComputerName;
    Overlong overlong = Overlong::Cut;
    int macCalls = 0;
    int computerNameCalls = 0;
    bool macBufferWasZeroed = false;
};

// Built on first use, so it is ready even when called while other static objects are being
// constructed.
SignatureState& state() {
    static SignatureState instance;
    return instance;
}

// Writes `text` into the caller's 64-byte buffer, never more than 64 bytes.
void writeText(char* buffer, const std::string& text, Overlong overlong) {
    // The terminator needs a byte too, so 63 characters are the longest text that fits whole;
    // bytes after it are left as they were.
    if (text.size() < kBufferSize) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    } else if (overlong == Overlong::Cut) {
        std::memcpy(buffer, text.data(), kBufferSize - 1);
        buffer[kBufferSize - 1] = '\0';
    } else {
        // Fills all 64 bytes and leaves no terminator, so a reader must stop at the buffer's size
        // by itself.
        std::memcpy(buffer, text.data(), kBufferSize);
    }
}

}  // namespace

void FakeHardwareSignature::reset() {
    SignatureState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.mac = kFakeDefaultMac;
    s.computerName = kFakeDefaultComputerName;
    s.overlong = Overlong::Cut;
    s.macCalls = 0;
    s.computerNameCalls = 0;
    s.macBufferWasZeroed = false;
}

void FakeHardwareSignature::setMac(const std::string& text) {
    SignatureState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.mac = text;
}

void FakeHardwareSignature::setComputerName(const std::string& text) {
    SignatureState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.computerName = text;
}

void FakeHardwareSignature::setOverlong(Overlong mode) {
    SignatureState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.overlong = mode;
}

int FakeHardwareSignature::macCalls() {
    SignatureState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.macCalls;
}

int FakeHardwareSignature::computerNameCalls() {
    SignatureState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.computerNameCalls;
}

bool FakeHardwareSignature::macBufferWasZeroed() {
    SignatureState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.macBufferWasZeroed;
}

}  // namespace test
}  // namespace ombrex

int HD_GetMACAddr(char* buffer) {
    ombrex::test::SignatureState& s = ombrex::test::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.macCalls;
    // Checked before the text is written, and replaced at each call, so it describes the latest
    // buffer only.
    s.macBufferWasZeroed =
        std::all_of(buffer, buffer + ombrex::test::kBufferSize, [](char c) { return c == '\0'; });
    ombrex::test::writeText(buffer, s.mac, s.overlong);
    // An empty text stands for a failed lookup: the buffer holds just a terminator and the result
    // is -1.
    return s.mac.empty() ? -1 : 0;
}

int HD_GetComputerName(char* buffer) {
    ombrex::test::SignatureState& s = ombrex::test::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.computerNameCalls;
    ombrex::test::writeText(buffer, s.computerName, s.overlong);
    return s.computerName.empty() ? -1 : 0;
}
