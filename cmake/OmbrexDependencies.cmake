# Every dependency comes from Debian's packages.
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread)
find_package(cJSON REQUIRED)
find_package(log4cxx REQUIRED)
find_package(utf8cpp REQUIRED)
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)
# libcurl's TLS and the GUIDs: OpenSSL and libuuid on Linux; Schannel and ole32 on Windows.
if(NOT WIN32)
    find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto SSL)
    pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
endif()

if(NOT TARGET cjson::cjson)
    add_library(cjson::cjson INTERFACE IMPORTED)
    target_link_libraries(cjson::cjson INTERFACE cjson)
    target_include_directories(cjson::cjson INTERFACE ${CJSON_INCLUDE_DIRS})
endif()
