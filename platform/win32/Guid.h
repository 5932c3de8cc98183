#pragma once

#include "platform/win32/WinTypes.h"

#ifdef _WIN32
#include <objbase.h>  // CoCreateGuid, from ole32
#else

// A GUID with Windows' field layout.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

// A new random (version 4) GUID from the kernel's generator (one getrandom call; libuuid's
// generator where the kernel has none). E_INVALIDARG when `guid` is null, S_OK otherwise.
// Thread-safe, and a forked child never repeats its parent's GUIDs.
HRESULT CoCreateGuid(GUID* guid);

#endif  // _WIN32
