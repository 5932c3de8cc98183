# Fails unless LIBRARY exports the client's interface (the managers' operations and the
# singletons' statics) and none of the library's internals.
# Usage: cmake -DNM=<nm> -DLIBRARY=<file> -P CheckLibraryExports.cmake
foreach(var NM LIBRARY)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY}
                OUTPUT_VARIABLE exported RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

set(required
    "ombrex::COmbrexInfoManager::addMaster("
    "ombrex::COmbrexInfoManager::updateFlow("
    "ombrex::COmbrexInfoManager::releaseManager()"
    "ombrex::CReportManager::reportDCLog("
    "ombrex::CReportManager::shortExchange("
    "ombrex::CReportManager::getCpuIdPrivate("
    "Base::CSingleton<ombrex::COmbrexInfoManager>::Instance()"
    "Base::CSingleton<ombrex::COmbrexInfoManager>::Instance()::s_instance"
    "Base::CSingleton<ombrex::COmbrexInfoManager>::Instance()::mutex"
    "Base::CSingleton<ombrex::CReportManager>::Instance()::s_instance"
    "Base::CSingleton<ombrex::CReportManager>::Instance()::mutex")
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
