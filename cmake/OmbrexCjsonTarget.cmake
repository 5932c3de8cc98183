# cjson::cjson, the target through which the library and its clients reach cJSON. Debian's cJSON
# package names its target plain `cjson`; the build and the installed CMake package both include
# this file after find_package(cJSON).
if(NOT TARGET cjson::cjson)
    add_library(cjson::cjson INTERFACE IMPORTED)
    target_link_libraries(cjson::cjson INTERFACE cjson)
    target_include_directories(cjson::cjson INTERFACE ${CJSON_INCLUDE_DIRS})
endif()
