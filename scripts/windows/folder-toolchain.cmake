# A client's own cross build against the installed Windows folder and nothing else: MinGW-w64's
# compilers, and packages, headers and libraries only from the folder (OMBREX_FOLDER) and MinGW.
#   cmake -S CLIENT -B BUILD -DCMAKE_TOOLCHAIN_FILE=scripts/windows/folder-toolchain.cmake \
#       -DOMBREX_FOLDER=DIR -DCMAKE_PREFIX_PATH=DIR
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OMBREX_FOLDER)
set(CMAKE_FIND_ROOT_PATH "${OMBREX_FOLDER}" /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${OMBREX_FOLDER}/lib/pkgconfig")
