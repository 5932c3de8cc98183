# Debian packages, one per install component (`make package`, in the build tree's packages/):
#   libombrex1     the shared library; depends on what it links, as dpkg-shlibdeps finds it
#   libombrex-dev  headers, CMake package, pkg-config file and development link
#   ombrex-tools   ombrex-collector, ombrex-replay and ombrex-reports
#   *-dbgsym       the debug information of the library and the tools (the packages above hold
#                  them stripped)
# The tree must be configured with CMAKE_INSTALL_PREFIX=/usr, so that the library folder is
# Debian's (lib/x86_64-linux-gnu), and with Debian's hardening flags; the Makefile's `package`
# target does both. SOURCE_DATE_EPOCH (the last commit's time, set by scripts/package) makes two
# builds of the same commit give the same packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The packaging's own revision, as Debian writes it after the release: 1.0.0-1.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://ombrex.example.org/")
# One source for all of them, as Debian's packages of one library name it.
set(CPACK_DEBIAN_PACKAGE_SOURCE ombrex)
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
set(_ombrex_exact "libombrex${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
# Stripped binaries in the packages, their debug information in the -dbgsym ones.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)

# Each package's /usr/share/doc folder: the machine-readable copyright, the release notes
# (CHANGELOG.md) as changelog.gz and the packaging's own changelog.Debian.gz, compressed without
# names or times so that they are reproducible. Only the packages install them (EXCLUDE_FROM_ALL:
# a component's own install, as cpack runs it).
set(_ombrex_debian ${PROJECT_SOURCE_DIR}/cmake/debian)
set(_ombrex_docs ${PROJECT_BINARY_DIR}/debian-docs)
file(MAKE_DIRECTORY ${_ombrex_docs})
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${_ombrex_debian}/changelog)
foreach(_pair IN ITEMS "CHANGELOG.md:changelog.gz" "cmake/debian/changelog:changelog.Debian.gz")
    string(REPLACE ":" ";" _pair "${_pair}")
    list(GET _pair 0 _from)
    list(GET _pair 1 _to)
    execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/${_from} OUTPUT_FILE ${_ombrex_docs}/${_to}
                    RESULT_VARIABLE _gzip_result)
    if(NOT _gzip_result EQUAL 0)
        message(FATAL_ERROR "gzip of ${_from} failed: ${_gzip_result}")
    endif()
endforeach()
set(_ombrex_package_components runtime:libombrex${PROJECT_VERSION_MAJOR} devel:libombrex-dev)
if(OMBREX_BUILD_TOOLS)
    list(APPEND _ombrex_package_components tools:ombrex-tools)
endif()
foreach(_pair IN LISTS _ombrex_package_components)
    string(REPLACE ":" ";" _pair "${_pair}")
    list(GET _pair 0 _component)
    list(GET _pair 1 _package)
    install(FILES ${_ombrex_debian}/copyright ${_ombrex_docs}/changelog.gz
                  ${_ombrex_docs}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package} COMPONENT ${_component}
            EXCLUDE_FROM_ALL)
    if(EXISTS ${_ombrex_debian}/${_package}.lintian-overrides)
        install(FILES ${_ombrex_debian}/${_package}.lintian-overrides
                DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${_package}
                COMPONENT ${_component} EXCLUDE_FROM_ALL)
    endif()
endforeach()

# The reference of the public headers (scripts/docs, which scripts/package runs first) in the
# development package, registered with doc-base, its copy of jQuery replaced by a link to
# Debian's.
install(DIRECTORY ${PROJECT_BINARY_DIR}/docs/html DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libombrex-dev
        COMPONENT devel EXCLUDE_FROM_ALL OPTIONAL PATTERN jquery.js EXCLUDE)
install(CODE "
    set(_html \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/doc/libombrex-dev/html\")
    if(EXISTS \"\${_html}\")
        file(CREATE_LINK ../../../javascript/jquery/jquery.js \"\${_html}/jquery.js\" SYMBOLIC)
    endif()" COMPONENT devel EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/libombrex-dev.doc-base
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc-base RENAME libombrex-dev COMPONENT devel
        EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libombrex${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "accounting of live camera previews, reported to a statistics service
The shared library that a desktop video client loads to track its live
previews and their stream attempts and to report each record to a
statistics service as one HTTP GET.")
# A shlibs file, so that packages built against the library depend on this one (only the
# runtime package holds a shared library), from this release on; and the symbols file, which
# scripts/check-symbols keeps equal to what the library exports. The dynamic linker's cache is
# refreshed by Debian's ldconfig trigger, not by maintainer scripts (the two scripts do nothing:
# given, they keep cpack from writing its own).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    "${PROJECT_BINARY_DIR}/debian/symbols;${_ombrex_debian}/triggers;${_ombrex_debian}/postinst;${_ombrex_debian}/postrm")

set(CPACK_DEBIAN_DEVEL_PACKAGE_NAME libombrex-dev)
set(CPACK_DEBIAN_DEVEL_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVEL_PACKAGE_MULTIARCH same)
# pkg-config is suggested, as Debian's libcurl does: the CMake package needs none. The reference's
# pages use Debian's jQuery.
set(CPACK_DEBIAN_DEVEL_PACKAGE_DEPENDS
    "${_ombrex_exact}, libboost-thread-dev (>= 1.74), libcjson-dev")
set(CPACK_DEBIAN_DEVEL_PACKAGE_RECOMMENDS "libjs-jquery")
set(CPACK_DEBIAN_DEVEL_PACKAGE_SUGGESTS "pkg-config")
set(CPACK_DEBIAN_DEVEL_DESCRIPTION
    "accounting of live camera previews: development files
Headers under /usr/include/ombrex, the CMake package
(find_package(ombrex CONFIG)), the pkg-config file (pkg-config ombrex) and
the reference of the headers in /usr/share/doc/libombrex-dev/html.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ombrex-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
# ombrex-reports is a Python 3 script, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_ombrex_exact}, python3")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "accounting of live camera previews: collector, replay and report tables
ombrex-collector, a loopback statistics service for tests and demos;
ombrex-replay, which drives the library from a scenario file;
ombrex-reports, which shows a collector's reports as tables.")

# cpack would build every target first, the test suite too; the packages hold the library and
# the tools only, which `make package` builds before it runs cpack.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
