#include "platform/win32/Guid.h"

#include <sys/random.h>

#include <cerrno>

#include <uuid/uuid.h>

namespace {

// 16 bytes from the kernel's generator in one call. No state is kept in the process, so a
// forked child can never repeat its parent's GUIDs. False when the kernel gives none.
bool kernelRandomBytes(unsigned char (&bytes)[16]) {
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

HRESULT CoCreateGuid(GUID* guid) {
    if (guid == nullptr)
        return E_INVALIDARG;
    unsigned char bytes[16];
    if (kernelRandomBytes(bytes)) {
        // RFC 4122 version 4 (random) and variant 10, as libuuid's random GUIDs have them.
        bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
        bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    } else {
        // A kernel without getrandom: libuuid's generator (several system calls per GUID).
        uuid_generate_random(bytes);
    }
    // The bytes in the RFC 4122 order: the three leading fields big-endian.
    guid->Data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                  static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    guid->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    guid->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        guid->Data4[i] = bytes[8 + i];
    return S_OK;
}
