// Arbitrary bytes as a registry export file.
#include <cstddef>
#include <cstdint>

#include "platform/win32/RegFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const win32::RegHive hive = win32::RegHive::Parse(data, size);
    (void)hive.KeyCount();
    (void)hive.FindValue("HKEY_LOCAL_MACHINE\\SOFTWARE", "DisplayVersion");
    return 0;
}
