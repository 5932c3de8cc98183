# The Windows install: one folder that a Windows developer takes as it is.
#   bin/      libombrex.dll and every DLL it and the tools load (stripped), the tools
#   lib/      the import library, the static Boost.Thread and cJSON's import library that the
#             interface needs, their CMake packages and ombrex.pc
#   include/  ombrex/, cjson/ and the Boost headers that <ombrex/ombrex.h> includes
#   share/licenses/NAME/   the licence texts of everything shipped
#   debug/bin/NAME.debug   the debug sections of each DLL and program, kept apart (each stripped
#             file names its own by a .gnu_debuglink)
# The DLLs beside libombrex.dll are found by their imports, from the dependency sysroot and
# MinGW's runtime folders; an import that is neither found there nor one of the system's DLLs
# (scripts/windows/system-dlls) fails the install.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_gcc_dll_dir "${_stdcxx}" DIRECTORY)
set(_mingw_lib_dir /usr/${OMBREX_WINDOWS_HOST}/lib)
set(OMBREX_RUNTIME_DLL_DIRS "${OMBREX_WINDOWS_SYSROOT}/bin" "${OMBREX_WINDOWS_SYSROOT}/lib"
    "${_gcc_dll_dir}" "${_mingw_lib_dir}")
file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/windows/system-dlls _system_dlls REGEX "^[^#]")

# What the interface needs beside the library: cJSON's import library and package, Boost.Thread
# (static on Windows, as Boost's package chooses there) and Boost's packages.
install(FILES ${OMBREX_WINDOWS_SYSROOT}/lib/libcjson.dll.a ${OMBREX_WINDOWS_SYSROOT}/lib/libboost_thread.a
              ${OMBREX_WINDOWS_SYSROOT}/lib/libboost_chrono.a
        DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel)
install(FILES ${OMBREX_WINDOWS_SYSROOT}/include/cjson/cJSON.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cjson COMPONENT devel)
foreach(_boost_package IN ITEMS Boost-1.74.0 boost_headers-1.74.0 boost_thread-1.74.0
                                 boost_chrono-1.74.0)
    install(DIRECTORY ${OMBREX_WINDOWS_SYSROOT}/lib/cmake/${_boost_package}
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake COMPONENT devel
            PATTERN "*-variant-shared.cmake" EXCLUDE)
endforeach()
install(FILES ${OMBREX_WINDOWS_SYSROOT}/lib/cmake/BoostDetectToolset-1.74.0.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake COMPONENT devel)
# cJSON's own package names the sysroot's folders: the folder has one of its own.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/windows/cJSONConfig.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/cJSON COMPONENT devel)

# The MSVC-style import library of the C interface and its .def (cmake/OmbrexLibrary.cmake makes
# them when the DLL is linked, named by OMBREX_C_IMPORT_LIBRARY and OMBREX_C_DEF).
if(OMBREX_C_IMPORT_LIBRARY)
    install(FILES ${OMBREX_C_IMPORT_LIBRARY} ${OMBREX_C_DEF}
            DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/licenses/ombrex COMPONENT runtime)

# At install time (after the library and the tools): the runtime DLLs found, each file stripped
# into bin/ with its debug sections in debug/bin/, the licence texts of each DLL; the Boost
# headers that <ombrex/ombrex.h> reaches.
set(_install_settings "
set(OMBREX_OBJCOPY \"${CMAKE_OBJCOPY}\")
set(OMBREX_OBJDUMP \"${CMAKE_OBJDUMP}\")
set(OMBREX_CXX \"${CMAKE_CXX_COMPILER}\")
set(OMBREX_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
set(OMBREX_GENERATED_INCLUDE_DIR \"${OMBREX_GENERATED_INCLUDE_DIR}\")
set(OMBREX_WINDOWS_SYSROOT \"${OMBREX_WINDOWS_SYSROOT}\")
set(OMBREX_RUNTIME_DLL_DIRS \"${OMBREX_RUNTIME_DLL_DIRS}\")
set(OMBREX_SYSTEM_DLLS \"${_system_dlls}\")
set(OMBREX_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(OMBREX_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
set(OMBREX_MINGW_COPYRIGHT_DIR /usr/share/doc)
")
install(CODE "${_install_settings}
include(\"${PROJECT_SOURCE_DIR}/cmake/windows/InstallRuntime.cmake\")" COMPONENT runtime)
install(CODE "${_install_settings}
include(\"${PROJECT_SOURCE_DIR}/cmake/windows/InstallBoostHeaders.cmake\")" COMPONENT devel)
