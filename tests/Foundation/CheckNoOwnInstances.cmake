# Fails unless BINARY takes both managers' Instance() from the shared library: it must refer to
# each of them (undefined symbol) and define none of them itself.
# Usage: cmake -DNM=<nm> -DBINARY=<file> [-DOBJDUMP=<objdump> -DCXXFILT=<c++filt>]
#            -P CheckNoOwnInstances.cmake
# With OBJDUMP (Windows) the references are the program's imports from libombrex.dll.
foreach(var NM BINARY)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

execute_process(COMMAND ${NM} -C --defined-only ${BINARY}
                OUTPUT_VARIABLE defined RESULT_VARIABLE rc1)
if(DEFINED OBJDUMP)
    # A Windows program refers to the DLL's symbols through its import table.
    execute_process(COMMAND ${OBJDUMP} -p ${BINARY} COMMAND ${CXXFILT}
                    OUTPUT_VARIABLE imports RESULT_VARIABLE rc2)
    string(REGEX MATCH "DLL Name: libombrex.dll\n([^\n]+\n)*" undefined "${imports}")
else()
    execute_process(COMMAND ${NM} -C --undefined-only ${BINARY}
                    OUTPUT_VARIABLE undefined RESULT_VARIABLE rc2)
endif()
if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${BINARY}")
endif()

foreach(manager ombrex::COmbrexInfoManager ombrex::CReportManager)
    set(instance "Base::CSingleton<${manager}>::Instance()")
    string(FIND "${undefined}" "${instance}" used)
    if(used EQUAL -1)
        message(FATAL_ERROR "${BINARY} does not take ${instance} from the library")
    endif()
    # A Windows program defines the import's thunk under the function's own name: an own copy
    # shows there as the function's statics.
    if(DEFINED OBJDUMP)
        string(FIND "${defined}" "Base::CSingleton<${manager}>::Instance()::" own)
    else()
        string(FIND "${defined}" "Base::CSingleton<${manager}>::" own)
    endif()
    if(NOT own EQUAL -1)
        message(FATAL_ERROR "${BINARY} defines members of Base::CSingleton<${manager}> itself")
    endif()
endforeach()
message(STATUS "${BINARY} takes both managers' Instance() from the library")
