// decimalToInt64 against its reference, a classic-locale stream read, on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "Records/ValueForms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int64_t value = protocol::decimalToInt64(text);

    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    long long expected = 0;
    stream >> expected;
    // A failed read without overflow means "no number", which gives 0; on overflow the stream
    // stores the nearest limit, which is what saturation gives.
    if (stream.fail() && expected != std::numeric_limits<long long>::max() &&
        expected != std::numeric_limits<long long>::min()) {
        expected = 0;
    }
    if (value != expected)
        std::abort();

    // Round trip of the rendering.
    if (protocol::decimalToInt64(protocol::int64ToDecimal(value)) != value)
        std::abort();
    return 0;
}
