#pragma once

#include <cstdint>
#include <limits>

// What the compilers do differently, in one place. g++ and clang (MinGW-w64's included) have
// every feature used here; another compiler fails to build rather than lose one silently.

// Marks a printf-like function: parameter `formatIndex` (from 1) is the format, the values start
// at `firstValueIndex`, so that the compiler checks every call.
#if defined(__MINGW32__)
#define OMBREX_PRINTF_FORMAT(formatIndex, firstValueIndex) \
    __attribute__((format(__MINGW_PRINTF_FORMAT, formatIndex, firstValueIndex)))
#elif defined(__GNUC__)
#define OMBREX_PRINTF_FORMAT(formatIndex, firstValueIndex) \
    __attribute__((format(printf, formatIndex, firstValueIndex)))
#else
#define OMBREX_PRINTF_FORMAT(formatIndex, firstValueIndex)
#endif

// Declares the function that runs when the library is finalised: after every static destructor
// of the library, at process exit and at unload alike (Foundation/KeptUntilUnload.h). The C
// runtime runs its unnumbered finaliser, which destroys the statics, before numbered ones.
#if defined(__GNUC__)
#define OMBREX_FINALISER(name) __attribute__((destructor(101))) void name()
#else
#error "OMBREX_FINALISER needs a way to run a function after the library's static destructors"
#endif

namespace ombrex {

// a + b, or the nearest limit of the type when the sum does not fit.
inline int64_t saturatingAdd(int64_t a, int64_t b) {
#if defined(__GNUC__)
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
#else
    if (b > 0 ? a <= std::numeric_limits<int64_t>::max() - b
              : a >= std::numeric_limits<int64_t>::min() - b)
        return a + b;
#endif
    return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace ombrex
