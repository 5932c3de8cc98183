# Installation: the shared library with its SONAME links, the public headers under
# include/ombrex/, a CMake package (find_package(ombrex CONFIG)) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Everything under include/ is the public interface, and only that is installed.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT devel FILES_MATCHING PATTERN "*.h")

install(TARGETS ombrex EXPORT ombrexTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT devel
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ombrexTargets NAMESPACE ombrex:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ombrex
        COMPONENT devel)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ombrexConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ombrexConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ombrex)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ombrexConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ombrexConfig.cmake ${PROJECT_BINARY_DIR}/ombrexConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ombrex COMPONENT devel)

configure_file(${PROJECT_SOURCE_DIR}/cmake/ombrex.pc.in ${PROJECT_BINARY_DIR}/ombrex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ombrex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT devel)
