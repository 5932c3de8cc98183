# Fails unless LIBRARY exports the client's interface (the managers' operations and the
# singletons' statics) and none of the library's internals.
# Usage: cmake -DNM=<nm> -DLIBRARY=<file> -P CheckLibraryExports.cmake
#        cmake -DOBJDUMP=<objdump> -DCXXFILT=<c++filt> -DLIBRARY=<dll> -P CheckLibraryExports.cmake
# The second form reads a Windows DLL's export table.
if(DEFINED OBJDUMP)
    set(tools OBJDUMP CXXFILT LIBRARY)
else()
    set(tools NM LIBRARY)
endif()
foreach(var IN LISTS tools)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

if(DEFINED OBJDUMP)
    # The export table's names, one "0 T name" line each, as nm would print them.
    execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} COMMAND ${CXXFILT}
                    OUTPUT_VARIABLE table RESULT_VARIABLE rc)
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[[ 0-9]+\\] [^\n]*\n)*)"
           names "${table}")
    string(REGEX REPLACE "[ \t]+\\[[ 0-9]+\\] ([^\n]*)\n" "0 T \\1\n" exported "${CMAKE_MATCH_1}")
    if(exported STREQUAL "")
        message(FATAL_ERROR "${LIBRARY} has no export table")
    endif()
else()
    execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY}
                    OUTPUT_VARIABLE exported RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "reading the exports of ${LIBRARY} failed")
endif()

set(required
    "ombrex::COmbrexInfoManager::addMaster("
    "ombrex::COmbrexInfoManager::updateFlow("
    "ombrex::COmbrexInfoManager::releaseManager()"
    "ombrex::CReportManager::reportDCLog("
    "ombrex::CReportManager::shortExchange("
    "ombrex::CReportManager::getCpuIdPrivate("
    "Base::CSingleton<ombrex::COmbrexInfoManager>::Instance()")
# A client of a Windows DLL calls the exported Instance(); on Linux the statics of the inline
# Instance() are shared through the dynamic symbol table.
if(NOT DEFINED OBJDUMP)
    list(APPEND required
        "Base::CSingleton<ombrex::COmbrexInfoManager>::Instance()::s_instance"
        "Base::CSingleton<ombrex::COmbrexInfoManager>::Instance()::mutex"
        "Base::CSingleton<ombrex::CReportManager>::Instance()::s_instance"
        "Base::CSingleton<ombrex::CReportManager>::Instance()::mutex")
else()
    list(APPEND required "Base::CSingleton<ombrex::CReportManager>::Instance()")
endif()
foreach(symbol IN LISTS required)
    string(FIND "${exported}" "${symbol}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${LIBRARY} does not export ${symbol}")
    endif()
endforeach()

# Internals (symbol names that begin so): the stand-ins, the log facade, the value forms, and
# copies of standard-library and Boost templates and their type data.
set(forbidden "commlayer::" "ombrex::http::" "NET_HTTPCLIENT_" "HD_GetMACAddr" "RegOpenKeyExW"
    "Base::details::CLog" "protocol::decimalToInt64" "std::" "boost::" "typeinfo for std::"
    "typeinfo for boost::" "vtable for std::")
foreach(symbol IN LISTS forbidden)
    string(REGEX MATCH "[0-9a-f]+ [A-Za-z] ${symbol}[^\n]*" found "${exported}")
    if(found)
        message(FATAL_ERROR "${LIBRARY} exports an internal symbol: ${found}")
    endif()
endforeach()
message(STATUS "${LIBRARY} exports the client's interface and no internals")
