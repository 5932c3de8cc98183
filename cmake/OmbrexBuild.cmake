# The warnings of every target of the project (library, tools, tests, benchmarks, examples
# built here); warnings are errors with OMBREX_WERROR.
add_library(ombrex_warnings INTERFACE)
target_compile_options(ombrex_warnings INTERFACE -Wall -Wextra -Wpedantic $<$<BOOL:${OMBREX_WERROR}>:-Werror>)
# clang checks the lock annotations (OMBREX_GUARDED_BY, OMBREX_EXCLUDES, ... in
# <ombrex/Foundation/Export.h>), lock order (OMBREX_ACQUIRED_BEFORE) included.
target_compile_options(ombrex_warnings INTERFACE
    $<$<CXX_COMPILER_ID:Clang>:-Wthread-safety -Wthread-safety-beta>)

# Settings shared by the targets built from the library's sources: the warnings, the source
# root as include root, the build constants and the outside libraries.
add_library(ombrex_build INTERFACE)
target_include_directories(ombrex_build INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(ombrex_build INTERFACE ombrex_warnings)
# Source locations in log lines relative to the source tree ("ReportManager/ReportManager.cpp"),
# the same on every machine; debug information keeps the full paths.
target_compile_options(ombrex_build INTERFACE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
target_compile_definitions(ombrex_build INTERFACE
    OMBREX_CLIENT_PRODUCT_CODE="${OMBREX_CLIENT_PRODUCT_CODE}")
target_link_libraries(ombrex_build INTERFACE
    Boost::thread cjson::cjson log4cxx utf8cpp CURL::libcurl Threads::Threads)
# The one header of the library chosen by platform: the mutex of static storage.
if(WIN32)
    target_compile_definitions(ombrex_build INTERFACE
        OMBREX_STATIC_MUTEX_HEADER="Foundation/StaticMutex_windows.h")
else()
    target_compile_definitions(ombrex_build INTERFACE
        OMBREX_STATIC_MUTEX_HEADER="Foundation/StaticMutex_posix.h")
endif()
if(WIN32)
    # GetAdaptersAddresses (iphlpapi), CoCreateGuid (ole32), the system's proxy settings
    # (winhttp).
    target_link_libraries(ombrex_build INTERFACE iphlpapi ole32 winhttp)
else()
    target_link_libraries(ombrex_build INTERFACE OpenSSL::SSL OpenSSL::Crypto PkgConfig::UUID)
endif()

if(OMBREX_SANITIZE)
    add_compile_options(-fsanitize=${OMBREX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${OMBREX_SANITIZE})
endif()

# Adds an object library of the project: one component, compiled once, linked into the shared
# library and into the tests that exercise the component without the shared library.
function(ombrex_component name)
    add_library(${name} OBJECT ${ARGN})
    target_link_libraries(${name} PUBLIC ombrex_build)
    # Its users link its objects themselves: on Windows they import nothing from the DLL.
    target_compile_definitions(${name} PRIVATE OMBREX_BUILDING_LIBRARY INTERFACE OMBREX_STATIC)
    # g++ marks the statics of inline and template code as unique symbols, which the dynamic
    # loader never unloads: the library could then not be unloaded by its client. Each static
    # here has its one definition in the library (the clients declare the singletons extern).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${name} PRIVATE -fno-gnu-unique)
    endif()
endfunction()
