# Fails unless LIBRARY exports the client's interface (the managers' operations and the
# singletons' statics, and every function C_HEADER declares, by its plain name) and none of the
# library's internals.
# Usage: cmake -DNM=<nm> -DLIBRARY=<file> -DC_HEADER=<ombrex_c.h> -P CheckLibraryExports.cmake
#        cmake -DOBJDUMP=<objdump> -DCXXFILT=<c++filt> -DLIBRARY=<dll> -DC_HEADER=<ombrex_c.h>
#              -P CheckLibraryExports.cmake
# The second form reads a Windows DLL's export table.
if(DEFINED OBJDUMP)
    set(tools OBJDUMP CXXFILT LIBRARY C_HEADER)
else()
    set(tools NM LIBRARY C_HEADER)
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

# The C interface: each function of the header under its plain name, the whole name (on Linux
# with its version, "ombrex_add_master@@OMBREX_1"; in a DLL's table undecorated, no "_" before
# it and no "@N" after it).
file(READ ${C_HEADER} header)
string(REGEX MATCHALL "OMBREX_CALL (ombrex_[a-z_]+)\\(" declared "${header}")
list(LENGTH declared count)
if(count LESS 20)
    message(FATAL_ERROR "${C_HEADER} declares only ${count} functions")
endif()
foreach(declaration IN LISTS declared)
    string(REGEX REPLACE "OMBREX_CALL (ombrex_[a-z_]+)\\(" "\\1" function "${declaration}")
    string(REGEX MATCH "\n[0-9a-f]+ T ${function}(@@OMBREX_1)?\n" found "\n${exported}")
    if(NOT found)
        message(FATAL_ERROR "${LIBRARY} does not export the C function ${function} by its plain name")
    endif()
endforeach()

# Internals (symbol names that begin so): the stand-ins, the log facade, the value forms, the
# helpers of the detail namespaces, the registry's private members and storage, the reply records,
# and copies of standard-library and Boost templates and their type data.
set(forbidden "commlayer::" "ombrex::http::" "NET_HTTPCLIENT_" "HD_GetMACAddr" "RegOpenKeyExW"
    "ombrex::detail::" "protocol::detail::" "ombrex::COmbrexInfoManager::COmbrexInfoManager\\("
    "ombrex::COmbrexInfoManager::convertTypeToViaType" "ombrex::COmbrexInfoManager::PooledMap"
    "ombrex::COmbrexInfoManager::SubList" "protocol::DclogRsp" "typeinfo for protocol::DclogRsp"
    "Base::details::CLog" "protocol::decimalToInt64" "std::" "boost::" "typeinfo for std::"
    "typeinfo for boost::" "vtable for std::")
foreach(symbol IN LISTS forbidden)
    string(REGEX MATCH "[0-9a-f]+ [A-Za-z] ${symbol}[^\n]*" found "${exported}")
    if(found)
        message(FATAL_ERROR "${LIBRARY} exports an internal symbol: ${found}")
    endif()
endforeach()
message(STATUS "${LIBRARY} exports the client's interface (with ${count} C functions) and no internals")
