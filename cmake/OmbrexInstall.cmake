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
install(FILES ${PROJECT_BINARY_DIR}/ombrex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT devel)

# The tools built here (the collector is not built for Windows).
if(OMBREX_BUILD_TOOLS)
    foreach(tool IN ITEMS ombrex-collector ombrex-replay)
        if(TARGET ${tool})
            install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
        endif()
    endforeach()
    install(PROGRAMS ${PROJECT_BINARY_DIR}/tools/reports/ombrex-reports
            DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

# On Windows: the DLLs to ship beside the library, the interface's dependencies, the licence
# texts, and the debug sections kept apart (after the library and the tools are installed).
if(WIN32)
    include(OmbrexWindowsInstall)
endif()
