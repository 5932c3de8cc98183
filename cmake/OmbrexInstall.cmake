# Installation, in three components that the .deb packages follow: `runtime` (the shared library
# with its SONAME link), `devel` (the public headers under include/ombrex/, the development link,
# a CMake package for find_package(ombrex CONFIG) and a pkg-config file) and `tools`
# (ombrex-collector, ombrex-replay and ombrex-reports, when they are built).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Everything under include/ is the public interface, and only that is installed, with the
# generated <ombrex/version.h>.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT devel FILES_MATCHING PATTERN "*.h")
install(FILES ${OMBREX_GENERATED_INCLUDE_DIR}/ombrex/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ombrex COMPONENT devel)

install(TARGETS ombrex EXPORT ombrexTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ombrexTargets NAMESPACE ombrex:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ombrex
        COMPONENT devel)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ombrexConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ombrexConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ombrex)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ombrexConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ombrexConfig.cmake ${PROJECT_BINARY_DIR}/ombrexConfigVersion.cmake
        ${PROJECT_SOURCE_DIR}/cmake/OmbrexCjsonTarget.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ombrex COMPONENT devel)

# ombrex.pc finds the prefix from its own place, so that the installed tree can be moved (and
# used under DESTDIR): as many levels up from the pkg-config folder as the library folder is
# deep, two for lib/ and three for Debian's lib/x86_64-linux-gnu/. Absolute folders are written
# as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(OMBREX_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
    set(OMBREX_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
    set(OMBREX_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
    string(REGEX REPLACE "[^/]+" ".." _pc_up "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
    set(OMBREX_PC_PREFIX "\${pcfiledir}/${_pc_up}")
    set(OMBREX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(OMBREX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# The Windows folder holds cJSON's import library and the static Boost.Thread, with no .pc of
# their own.
if(WIN32)
    set(OMBREX_PC_REQUIRES "")
    set(OMBREX_PC_LIBS "-lboost_thread -lboost_chrono -lcjson")
else()
    set(OMBREX_PC_REQUIRES libcjson)
    set(OMBREX_PC_LIBS -lboost_thread)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/ombrex.pc.in ${PROJECT_BINARY_DIR}/ombrex.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/ombrex-c.pc.in ${PROJECT_BINARY_DIR}/ombrex-c.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ombrex.pc ${PROJECT_BINARY_DIR}/ombrex-c.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT devel)

# The package for C clients, find_package(ombrex_c CONFIG): an imported target of the same
# library file, written by hand so that it needs none of the C++ interface's packages.
if(WIN32)
    set(OMBREX_C_LIBRARY_DIR ${CMAKE_INSTALL_BINDIR})
    set(OMBREX_C_LIBRARY_FILE libombrex.dll)
    set(OMBREX_C_IMPORT_FILE libombrex.dll.a)
else()
    set(OMBREX_C_LIBRARY_DIR ${CMAKE_INSTALL_LIBDIR})
    set(OMBREX_C_LIBRARY_FILE libombrex${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION})
    set(OMBREX_C_SONAME libombrex${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION_MAJOR})
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ombrex_cConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ombrex_cConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ombrex_c
    PATH_VARS OMBREX_C_LIBRARY_DIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ombrex_cConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ombrex_cConfig.cmake
        ${PROJECT_BINARY_DIR}/ombrex_cConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ombrex_c COMPONENT devel)

# The tools built here (the collector is not built for Windows).
if(OMBREX_BUILD_TOOLS)
    foreach(tool IN ITEMS ombrex-collector ombrex-replay)
        if(TARGET ${tool})
            install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
        endif()
    endforeach()
    install(PROGRAMS ${PROJECT_BINARY_DIR}/tools/reports/ombrex-reports
            DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

    # Manual pages made from each tool's --help by help2man (target ombrex-manpages, which the
    # packages build), compressed without a name or time; installed when they have been built.
    find_program(OMBREX_HELP2MAN help2man)
    set(_ombrex_manpages)
    set(_what_ombrex-collector "loopback statistics service for ombrex's reports")
    set(_what_ombrex-replay "drive the ombrex library from scenario files")
    set(_what_ombrex-reports "show an ombrex-collector's reports as tables")
    foreach(tool IN ITEMS ombrex-collector ombrex-replay ombrex-reports)
        if(tool STREQUAL ombrex-reports)
            set(_program ${PROJECT_BINARY_DIR}/tools/reports/ombrex-reports)
            set(_depends ${_program})
        elseif(TARGET ${tool})
            set(_program $<TARGET_FILE:${tool}>)
            set(_depends ${tool})
        else()
            continue()
        endif()
        set(_page ${PROJECT_BINARY_DIR}/man/${tool}.1.gz)
        if(OMBREX_HELP2MAN)
            add_custom_command(OUTPUT ${_page}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                COMMAND ${OMBREX_HELP2MAN} --no-info --no-discard-stderr
                        --version-string=${PROJECT_VERSION} --section=1
                        "--name=${_what_${tool}}"
                        --output=${PROJECT_BINARY_DIR}/man/${tool}.1 ${_program}
                COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/man/${tool}.1
                DEPENDS ${_depends} VERBATIM)
        else()
            add_custom_command(OUTPUT ${_page}
                COMMAND ${CMAKE_COMMAND} -E echo "help2man is needed for the manual pages"
                COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
        endif()
        list(APPEND _ombrex_manpages ${_page})
        install(FILES ${_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools OPTIONAL)
    endforeach()
    add_custom_target(ombrex-manpages DEPENDS ${_ombrex_manpages})
endif()

# On Windows: the DLLs to ship beside the library, the interface's dependencies, the licence
# texts, and the debug sections kept apart (after the library and the tools are installed).
if(WIN32)
    include(OmbrexWindowsInstall)
endif()
