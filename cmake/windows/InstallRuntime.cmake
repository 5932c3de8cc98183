# Run by `cmake --install` of the Windows build (cmake/OmbrexWindowsInstall.cmake sets the
# variables): finds every DLL that the installed DLL and programs import, puts each into bin/
# stripped of its debug sections, keeps those sections in debug/bin/NAME.debug, and installs the
# licence texts of each DLL shipped.
set(_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_bin "${_prefix}/${OMBREX_BINDIR}")
set(_debug "${_prefix}/debug/${OMBREX_BINDIR}")
set(_licenses "${_prefix}/share/licenses")

# The licence folder of each DLL that may be shipped. Boost is compiled into libombrex.dll and
# its headers are installed, so its licence comes with the library's.
set(_license_of_libombrex.dll ombrex boost)
set(_license_of_libcjson.dll cjson)
set(_license_of_libcurl.dll curl)
set(_license_of_liblog4cxx.dll log4cxx)
set(_license_of_liblibapr-1.dll apr)
set(_license_of_liblibaprutil-1.dll apr-util)
set(_license_of_libexpat-1.dll expat)
set(_license_of_libstdc++-6.dll gcc-runtime)
set(_license_of_libgcc_s_dw2-1.dll gcc-runtime)
set(_license_of_libwinpthread-1.dll winpthreads)

file(GLOB _programs "${_bin}/*.exe")
set(_exclude "")
foreach(_dll IN LISTS OMBREX_SYSTEM_DLLS)
    string(REPLACE "." "\\." _dll "${_dll}")
    list(APPEND _exclude "^${_dll}$")
endforeach()
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM "windows+pe")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${OMBREX_OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES
    LIBRARIES "${_bin}/libombrex.dll"
    EXECUTABLES ${_programs}
    # The sysroot's and MinGW's folders first: bin/ may hold copies of an earlier install.
    DIRECTORIES ${OMBREX_RUNTIME_DLL_DIRS}
    PRE_EXCLUDE_REGEXES ${_exclude}
    RESOLVED_DEPENDENCIES_VAR _resolved
    UNRESOLVED_DEPENDENCIES_VAR _unresolved
    CONFLICTING_DEPENDENCIES_PREFIX _conflicting)
if(_unresolved)
    message(FATAL_ERROR "DLLs imported but found neither in ${OMBREX_RUNTIME_DLL_DIRS} nor "
                        "among the system's (scripts/windows/system-dlls): ${_unresolved}")
endif()
# A DLL found in more than one folder: the first folder's, in the order above.
foreach(_name IN LISTS _conflicting_FILENAMES)
    list(GET _conflicting_${_name} 0 _first)
    list(APPEND _resolved "${_first}")
endforeach()

# Copies FILE into bin/ without its debug sections, which go to debug/bin/NAME.debug (named by a
# .gnu_debuglink in the stripped file). A file without debug sections is copied as it is.
function(ombrex_install_stripped file)
    get_filename_component(name "${file}" NAME)
    file(MAKE_DIRECTORY "${_bin}" "${_debug}")
    execute_process(COMMAND "${OMBREX_OBJDUMP}" -h "${file}" OUTPUT_VARIABLE sections
                    COMMAND_ERROR_IS_FATAL ANY)
    set(target "${_bin}/${name}")
    if(NOT sections MATCHES "\\.debug_")
        if(NOT file STREQUAL target)
            file(INSTALL "${file}" DESTINATION "${_bin}")
        endif()
        return()
    endif()
    message(STATUS "Installing: ${target} (debug sections: ${_debug}/${name}.debug)")
    execute_process(COMMAND "${OMBREX_OBJCOPY}" --only-keep-debug "${file}" "${_debug}/${name}.debug"
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND "${OMBREX_OBJCOPY}" --strip-debug
                            "--add-gnu-debuglink=${_debug}/${name}.debug" "${file}" "${target}"
                    COMMAND_ERROR_IS_FATAL ANY)
endfunction()

set(_shipped libombrex.dll)
ombrex_install_stripped("${_bin}/libombrex.dll")
foreach(_program IN LISTS _programs)
    ombrex_install_stripped("${_program}")
endforeach()
foreach(_dll IN LISTS _resolved)
    get_filename_component(_name "${_dll}" NAME)
    ombrex_install_stripped("${_dll}")
    list(APPEND _shipped "${_name}")
endforeach()

# The licence texts: the sysroot's (build-windows-deps copies each source's), Debian's
# copyright files of MinGW's runtime, and the library's own (installed beside this step).
set(_license_source_gcc-runtime
    "${OMBREX_MINGW_COPYRIGHT_DIR}/gcc-mingw-w64-i686-posix-runtime/copyright")
set(_license_source_winpthreads "${OMBREX_MINGW_COPYRIGHT_DIR}/mingw-w64-i686-dev/copyright")
set(_folders "")
foreach(_name IN LISTS _shipped)
    string(TOLOWER "${_name}" _key)
    if(NOT DEFINED _license_of_${_key})
        message(FATAL_ERROR "no licence text is known for ${_name} (cmake/windows/InstallRuntime.cmake)")
    endif()
    list(APPEND _folders ${_license_of_${_key}})
endforeach()
list(REMOVE_DUPLICATES _folders)
foreach(_folder IN LISTS _folders)
    if(_folder STREQUAL "ombrex")
        continue()
    elseif(DEFINED _license_source_${_folder})
        file(INSTALL "${_license_source_${_folder}}" DESTINATION "${_licenses}/${_folder}")
    elseif(IS_DIRECTORY "${OMBREX_WINDOWS_SYSROOT}/share/licenses/${_folder}")
        file(INSTALL "${OMBREX_WINDOWS_SYSROOT}/share/licenses/${_folder}/" DESTINATION
             "${_licenses}/${_folder}")
    else()
        message(FATAL_ERROR "the licence texts of ${_folder} are not in "
                            "${OMBREX_WINDOWS_SYSROOT}/share/licenses (scripts/build-windows-deps)")
    endif()
endforeach()
