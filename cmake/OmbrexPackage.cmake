# Debian packages, one per install component (`make package`, in the build tree's packages/):
#   libombrex1     the shared library; depends on what it links, as dpkg-shlibdeps finds it
#   libombrex-dev  headers, CMake package, pkg-config file and development link
#   ombrex-tools   ombrex-collector, ombrex-replay and ombrex-reports
# The tree must be configured with CMAKE_INSTALL_PREFIX=/usr, so that the library folder is
# Debian's (lib/x86_64-linux-gnu); the Makefile's `package` target does so.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The ombrex developers")
set(CPACK_PACKAGE_CONTACT "ombrex developers <ombrex-dev@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_COMPONENTS_ALL runtime devel)
if(OMBREX_BUILD_TOOLS)
    list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds our own library for the tools in the build tree; that dependency is the
# tools package's exact one below.
get_target_property(_ombrex_library_dir ombrex LIBRARY_OUTPUT_DIRECTORY)
if(NOT _ombrex_library_dir)
    set(_ombrex_library_dir ${PROJECT_BINARY_DIR})
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${_ombrex_library_dir})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(_ombrex_exact "libombrex${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libombrex${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "Accounting of live camera previews, reported to a statistics service
The shared library that a desktop video client loads to track its live previews and their
stream attempts and to report each record to a statistics service as one HTTP GET.")
# A shlibs file, so that packages built against the library depend on this one (only the
# runtime package holds a shared library).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_DEVEL_PACKAGE_NAME libombrex-dev)
set(CPACK_DEBIAN_DEVEL_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVEL_PACKAGE_DEPENDS
    "${_ombrex_exact}, libboost-thread-dev (>= 1.74), libcjson-dev, pkg-config")
set(CPACK_DEBIAN_DEVEL_DESCRIPTION
    "Accounting of live camera previews: development files
Headers under /usr/include/ombrex, the CMake package (find_package(ombrex CONFIG)) and the
pkg-config file (pkg-config ombrex).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ombrex-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
# ombrex-reports is a Python 3 script, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_ombrex_exact}, python3")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "Accounting of live camera previews: loopback collector, replay and report tables
ombrex-collector, a loopback statistics service for tests and demos; ombrex-replay, which
drives the library from a scenario file; ombrex-reports, which shows a collector's reports as
tables.")

# cpack would build every target first, the test suite too; the packages hold the library and
# the tools only, which `make package` builds before it runs cpack.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
