#pragma once

/// @file
/// What the public headers need from the compiler: the export macro of the shared library, the
/// C interface's calling convention and the lock annotations that clang's thread-safety analysis
/// checks (-Wthread-safety). Every other compiler-specific thing of the library is internal
/// (Foundation/Compiler.h).

/// @def OMBREX_API
/// Marks what the shared library exports; everything else stays hidden. On Windows a program
/// that links the library's objects itself rather than the DLL defines OMBREX_STATIC.
///
/// @def OMBREX_EXPORTED_TYPE
/// Marks a class whose members are exported one by one with OMBREX_API. ELF gives an instance of
/// a template no more visibility than its arguments have (CSingleton<T>), so there the class
/// itself is visible, which exports its members, and the members not exported are marked
/// OMBREX_INTERNAL.
///
/// @def OMBREX_INTERNAL
/// A member of an OMBREX_EXPORTED_TYPE class that the library does not export.
#if defined(_WIN32)
#if defined(OMBREX_BUILDING_LIBRARY)
#define OMBREX_API __declspec(dllexport)
#elif defined(OMBREX_STATIC)
#define OMBREX_API
#else
#define OMBREX_API __declspec(dllimport)
#endif
#define OMBREX_EXPORTED_TYPE
#define OMBREX_INTERNAL
#elif defined(__GNUC__)
#define OMBREX_API __attribute__((visibility("default")))
#define OMBREX_EXPORTED_TYPE __attribute__((visibility("default")))
#define OMBREX_INTERNAL __attribute__((visibility("hidden")))
#else
#define OMBREX_API
#define OMBREX_EXPORTED_TYPE
#define OMBREX_INTERNAL
#endif

/// @def OMBREX_CALL
/// The calling convention of every function of the C interface (<ombrex/ombrex_c.h>) and of its
/// callback: `__cdecl` on Windows.
#if defined(_WIN32)
#define OMBREX_CALL __cdecl
#else
#define OMBREX_CALL
#endif

/// @def OMBREX_THREAD_ANNOTATION
/// One attribute of clang's thread-safety analysis; nothing with another compiler. The macros
/// below name the attributes as clang documents them.
#if defined(__clang__)
#define OMBREX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OMBREX_THREAD_ANNOTATION(x)
#endif

/// @def OMBREX_CAPABILITY
/// A type whose objects are locks.
#define OMBREX_CAPABILITY(name) OMBREX_THREAD_ANNOTATION(capability(name))
/// @def OMBREX_SCOPED_CAPABILITY
/// A type whose objects hold a lock from their construction to their destruction.
#define OMBREX_SCOPED_CAPABILITY OMBREX_THREAD_ANNOTATION(scoped_lockable)
/// @def OMBREX_GUARDED_BY
/// A member read only with the lock held (shared or exclusive) and written only exclusively.
#define OMBREX_GUARDED_BY(lock) OMBREX_THREAD_ANNOTATION(guarded_by(lock))
/// @def OMBREX_PT_GUARDED_BY
/// A pointer whose object is used only with the lock held.
#define OMBREX_PT_GUARDED_BY(lock) OMBREX_THREAD_ANNOTATION(pt_guarded_by(lock))
/// @def OMBREX_ACQUIRED_BEFORE
/// A lock that is taken before the locks named, never while one of them is held.
#define OMBREX_ACQUIRED_BEFORE(...) OMBREX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
/// @def OMBREX_REQUIRES
/// A function called only with the locks held exclusively.
#define OMBREX_REQUIRES(...) OMBREX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
/// @def OMBREX_REQUIRES_SHARED
/// A function called only with the locks held, shared at least.
#define OMBREX_REQUIRES_SHARED(...) \
    OMBREX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
/// @def OMBREX_EXCLUDES
/// A function never called with one of the locks held (it takes them, or it may report).
#define OMBREX_EXCLUDES(...) OMBREX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
/// @def OMBREX_ACQUIRE
/// A function that takes the locks exclusively (its object itself when none is named).
#define OMBREX_ACQUIRE(...) OMBREX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
/// @def OMBREX_ACQUIRE_SHARED
/// A function that takes the locks shared.
#define OMBREX_ACQUIRE_SHARED(...) OMBREX_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
/// @def OMBREX_RELEASE
/// A function that lets go of the locks it holds exclusively.
#define OMBREX_RELEASE(...) OMBREX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
/// @def OMBREX_RELEASE_SHARED
/// A function that lets go of the locks it holds shared.
#define OMBREX_RELEASE_SHARED(...) OMBREX_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
/// @def OMBREX_RELEASE_GENERIC
/// A function that lets go of the locks however they are held (a scoped guard's destructor).
#define OMBREX_RELEASE_GENERIC(...) \
    OMBREX_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
