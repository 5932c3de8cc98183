# cJSON in the Windows folder: its import library, its DLL and its header, found from this
# file's own place so that the folder can be moved.
get_filename_component(_cjson_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(CJSON_INCLUDE_DIRS "${_cjson_prefix}/include")
set(CJSON_INCLUDE_DIR "${_cjson_prefix}/include")
set(CJSON_LIBRARIES cjson)
if(NOT TARGET cjson)
    add_library(cjson SHARED IMPORTED)
    set_target_properties(cjson PROPERTIES
        IMPORTED_IMPLIB "${_cjson_prefix}/lib/libcjson.dll.a"
        IMPORTED_LOCATION "${_cjson_prefix}/bin/libcjson.dll"
        INTERFACE_INCLUDE_DIRECTORIES "${_cjson_prefix}/include")
endif()
set(cJSON_FOUND TRUE)
unset(_cjson_prefix)
