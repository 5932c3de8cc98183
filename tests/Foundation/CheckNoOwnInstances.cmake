# Fails unless BINARY takes both managers' Instance() from the shared library: it must refer to
# each of them (undefined symbol) and define none of them itself.
# Usage: cmake -DNM=<nm> -DBINARY=<file> -P CheckNoOwnInstances.cmake
foreach(var NM BINARY)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

execute_process(COMMAND ${NM} -C --defined-only ${BINARY}
                OUTPUT_VARIABLE defined RESULT_VARIABLE rc1)
execute_process(COMMAND ${NM} -C --undefined-only ${BINARY}
                OUTPUT_VARIABLE undefined RESULT_VARIABLE rc2)
if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${BINARY}")
endif()

foreach(manager ombrex::COmbrexInfoManager ombrex::CReportManager)
    set(instance "Base::CSingleton<${manager}>::Instance()")
    string(FIND "${undefined}" "${instance}" used)
    if(used EQUAL -1)
        message(FATAL_ERROR "${BINARY} does not take ${instance} from the library")
    endif()
    string(FIND "${defined}" "Base::CSingleton<${manager}>::" own)
    if(NOT own EQUAL -1)
        message(FATAL_ERROR "${BINARY} defines members of Base::CSingleton<${manager}> itself")
    endif()
endforeach()
message(STATUS "${BINARY} takes both managers' Instance() from the library")
