# Cross build for 32-bit Windows with Debian's MinGW-w64 (posix threads), over the dependency
# sysroot that scripts/build-windows-deps makes; programs run under Wine.
#
#   cmake -S . -B BUILD -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake
#
# The sysroot is OMBREX_WINDOWS_SYSROOT (cache variable or environment), by default
# ${XDG_CACHE_HOME:-$HOME/.cache}/ombrex-windows/sysroot. The Wine prefix is WINEPREFIX when set,
# else the "wine" folder beside the sysroot.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(OMBREX_WINDOWS_HOST i686-w64-mingw32)
set(CMAKE_C_COMPILER ${OMBREX_WINDOWS_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OMBREX_WINDOWS_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${OMBREX_WINDOWS_HOST}-windres)
set(CMAKE_AR ${OMBREX_WINDOWS_HOST}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${OMBREX_WINDOWS_HOST}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

if(NOT OMBREX_WINDOWS_SYSROOT)
    if(DEFINED ENV{OMBREX_WINDOWS_SYSROOT})
        set(OMBREX_WINDOWS_SYSROOT "$ENV{OMBREX_WINDOWS_SYSROOT}")
    elseif(DEFINED ENV{XDG_CACHE_HOME})
        set(OMBREX_WINDOWS_SYSROOT "$ENV{XDG_CACHE_HOME}/ombrex-windows/sysroot")
    else()
        set(OMBREX_WINDOWS_SYSROOT "$ENV{HOME}/.cache/ombrex-windows/sysroot")
    endif()
endif()
set(OMBREX_WINDOWS_SYSROOT "${OMBREX_WINDOWS_SYSROOT}" CACHE PATH "Windows dependency sysroot")
# try_compile projects see the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OMBREX_WINDOWS_SYSROOT)
set(ENV{OMBREX_WINDOWS_SYSROOT} "${OMBREX_WINDOWS_SYSROOT}")

# Headers and libraries only from the sysroot and MinGW's own; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH "${OMBREX_WINDOWS_SYSROOT}" /usr/${OMBREX_WINDOWS_HOST})
set(CMAKE_PREFIX_PATH "${OMBREX_WINDOWS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No host .pc files: only the sysroot's.
set(ENV{PKG_CONFIG_LIBDIR} "${OMBREX_WINDOWS_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Wine runs the built programs (try_run, ctest, generators), through a wrapper that sets the
# prefix and puts the sysroot's and MinGW's runtime DLLs on the search path.
get_filename_component(_ombrex_source_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR
    env "OMBREX_WINDOWS_SYSROOT=${OMBREX_WINDOWS_SYSROOT}"
        "${_ombrex_source_root}/scripts/windows/wine-run")
