// Arbitrary bytes as a registry export file.
#include <cstddef>
#include <cstdint>

#include "platform/win32/RegHive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const win32::RegHive hive = win32::RegHive::parse(data, size);
    (void)hive.keyCount();
    (void)hive.findValue("HKEY_LOCAL_MACHINE\\SOFTWARE", "DisplayVersion");
    return 0;
}
