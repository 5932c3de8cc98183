#pragma once

/// @file
/// The export macro of the shared library.

/// @def OMBREX_API
/// Marks what the shared library exports; everything else stays hidden. On Windows a program
/// that links the library's objects itself rather than the DLL defines OMBREX_STATIC.
#if defined(_WIN32)
#if defined(OMBREX_BUILDING_LIBRARY)
#define OMBREX_API __declspec(dllexport)
#elif defined(OMBREX_STATIC)
#define OMBREX_API
#else
#define OMBREX_API __declspec(dllimport)
#endif
#else
#define OMBREX_API __attribute__((visibility("default")))
#endif
