# Run by `cmake --install` of the Windows build: installs the Boost headers that
# <ombrex/ombrex.h> includes with this compiler (the compiler's own list of them), so that a
# client needs no Boost of its own.
set(_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_probe "${CMAKE_CURRENT_BINARY_DIR}/ombrex-header-probe.cpp")
file(WRITE "${_probe}" "#include <ombrex/ombrex.h>\n")
execute_process(COMMAND "${OMBREX_CXX}" -std=c++17 -M -I "${OMBREX_SOURCE_DIR}/include"
                        -I "${OMBREX_GENERATED_INCLUDE_DIR}" -I "${OMBREX_WINDOWS_SYSROOT}/include"
                        "${_probe}"
                OUTPUT_VARIABLE _rules COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${_probe}")
string(REGEX REPLACE "[ \t\r\n\\\\]+" ";" _rules "${_rules}")
set(_root "${OMBREX_WINDOWS_SYSROOT}/include/")
set(_count 0)
foreach(_file IN LISTS _rules)
    string(FIND "${_file}" "${_root}boost/" _at)
    if(NOT _at EQUAL 0)
        continue()
    endif()
    file(RELATIVE_PATH _relative "${_root}" "${_file}")
    get_filename_component(_dir "${_relative}" DIRECTORY)
    file(INSTALL "${_file}" DESTINATION "${_prefix}/${OMBREX_INCLUDEDIR}/${_dir}" MESSAGE_NEVER)
    math(EXPR _count "${_count} + 1")
endforeach()
message(STATUS "Installed: ${_count} Boost headers in ${_prefix}/${OMBREX_INCLUDEDIR}/boost")
