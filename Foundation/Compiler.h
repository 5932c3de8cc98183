#pragma once

#include <cstdint>
#include <limits>

#include <ombrex/Foundation/Export.h>

// What the compilers do differently, in one place (the public headers' own attributes, the
// export macro and the lock annotations, are in <ombrex/Foundation/Export.h>). Each macro has a
// branch for g++ and clang (MinGW-w64's included), which the builds use and test, and one for
// MSVC, written from Microsoft's documentation and never compiled here (Debian has no C++
// standard library for that target); the README's Windows section says what else an MSVC build
// would need.

// Marks a printf-like function: parameter `formatIndex` (from 1) is the format, the values start
// at `firstValueIndex`, so that the compiler checks every call. MSVC has no attribute on the
// function (its /analyze checks a parameter marked _Printf_format_string_): nothing is checked.
#if defined(__MINGW32__)
#define OMBREX_PRINTF_FORMAT(formatIndex, firstValueIndex) \
    __attribute__((format(__MINGW_PRINTF_FORMAT, formatIndex, firstValueIndex)))
#elif defined(__GNUC__)
#define OMBREX_PRINTF_FORMAT(formatIndex, firstValueIndex) \
    __attribute__((format(printf, formatIndex, firstValueIndex)))
#elif defined(_MSC_VER)
#define OMBREX_PRINTF_FORMAT(formatIndex, firstValueIndex)
#else
#define OMBREX_PRINTF_FORMAT(formatIndex, firstValueIndex)
#endif

// A function that is never inlined: the rare path of a hot function, kept out of its callers.
#if defined(__GNUC__)
#define OMBREX_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define OMBREX_NOINLINE __declspec(noinline)
#else
#define OMBREX_NOINLINE
#endif

// Defines the function that runs when the library is finalised: after every static destructor
// of the library, at process exit and at unload alike (Foundation/KeptUntilUnload.h). The C
// runtime runs its unnumbered finaliser, which destroys the statics, before numbered ones.
// MSVC: a pointer to the function in the C runtime's terminator section (.CRT$XTU), which the
// runtime calls after the atexit list of the module, where the statics' destructors are.
#if defined(__GNUC__)
#define OMBREX_FINALISER(name) __attribute__((destructor(101))) void name()
#elif defined(_MSC_VER)
#pragma section(".CRT$XTU", long, read)
#define OMBREX_FINALISER(name)                                                           \
    void name();                                                                         \
    static void __cdecl name##Entry() {                                                  \
        name();                                                                          \
    }                                                                                    \
    __declspec(allocate(".CRT$XTU")) void(__cdecl* const name##Pointer)() = name##Entry; \
    void name()
#else
#error "OMBREX_FINALISER needs a way to run a function after the library's static destructors"
#endif

namespace ombrex {
namespace detail {

// a + b, or the nearest limit of the type when the sum does not fit. g++ and clang check the
// overflow with a builtin; MSVC and any other compiler compare with the limits first.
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

}  // namespace detail
}  // namespace ombrex
