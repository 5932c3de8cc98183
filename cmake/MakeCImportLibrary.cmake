# Writes the .def of the C interface's functions from a DLL's export table (the names that
# begin with "ombrex_", undecorated) and makes an MSVC-style import library of them with
# llvm-dlltool, for clients built by MSVC or clang-cl.
# Usage: cmake -DOBJDUMP=<objdump> -DDLLTOOL=<llvm-dlltool> -DDLL=<libombrex.dll>
#              -DDEF=<ombrex.def> -DLIB=<ombrex.lib> -P MakeCImportLibrary.cmake
foreach(var IN ITEMS OBJDUMP DLLTOOL DLL DEF LIB)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "reading the export table of ${DLL} failed")
endif()
string(REGEX MATCHALL "\\[[ 0-9]+\\] ombrex_[a-z_]+\n" entries "${table}")
set(exports "")
foreach(entry IN LISTS entries)
    string(REGEX REPLACE "\\[[ 0-9]+\\] (ombrex_[a-z_]+)\n" "    \\1\n" line "${entry}")
    string(APPEND exports "${line}")
endforeach()
if(exports STREQUAL "")
    message(FATAL_ERROR "${DLL} exports no function of the C interface")
endif()
get_filename_component(name ${DLL} NAME)
file(WRITE ${DEF} "LIBRARY ${name}\nEXPORTS\n${exports}")
execute_process(COMMAND ${DLLTOOL} -m i386 -D ${name} -d ${DEF} -l ${LIB} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${DLLTOOL} could not make ${LIB}")
endif()
