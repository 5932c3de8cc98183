# The shared library and the static core that unit tests link with test doubles.

# <ombrex/version.h>, generated from the project's version into the build tree's include root,
# next to the headers of include/ in the same <ombrex/...> names.
set(OMBREX_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
configure_file(${PROJECT_SOURCE_DIR}/cmake/version.h.in ${OMBREX_GENERATED_INCLUDE_DIR}/ombrex/version.h
    @ONLY)
target_include_directories(ombrex_build INTERFACE ${OMBREX_GENERATED_INCLUDE_DIR})

set(OMBREX_CORE_COMPONENTS
    ombrex_foundation ombrex_base ombrex_win32 ombrex_http ombrex_netutils
    ombrex_records ombrex_tracking ombrex_reporting ombrex_c_interface)
set(OMBREX_REPLACEABLE_COMPONENTS ombrex_hdsig ombrex_commlayer)
if(WIN32)
    list(REMOVE_ITEM OMBREX_CORE_COMPONENTS ombrex_win32)  # the system's own calls
endif()

set(_objects "")
foreach(c IN LISTS OMBREX_CORE_COMPONENTS OMBREX_REPLACEABLE_COMPONENTS)
    list(APPEND _objects $<TARGET_OBJECTS:${c}>)
endforeach()

add_library(ombrex SHARED ${_objects})
add_library(ombrex::ombrex ALIAS ombrex)
set_target_properties(ombrex PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME ombrex)
# The interface needs Boost.Thread (the registry's locks), cJSON (toJSON hands the caller a tree
# to free with cJSON_Delete) and C++17, so a client gets all three from the target alone.
target_link_libraries(ombrex PRIVATE ombrex_build PUBLIC Boost::thread cjson::cjson)
target_compile_features(ombrex PUBLIC cxx_std_17)
# Only the system's own symbols are exported, so that no other library binds to this one's
# copies of template code and keeps it loaded after the client unloads it.
# On Windows what OMBREX_API marks dllexport is exported, and nothing else.
if(NOT WIN32)
    target_link_options(ombrex PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/ombrex.map)
    set_property(TARGET ombrex APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/ombrex.map)
endif()
# Every symbol resolved at link time; not with sanitizers, whose runtime clang links into the
# executable only.
if(NOT OMBREX_SANITIZE AND NOT OMBREX_BUILD_FUZZ)
    target_link_options(ombrex PRIVATE -Wl,--no-undefined)
endif()
# A client includes <ombrex/...> from one root, in the build tree as in the installed package.
target_include_directories(ombrex PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${OMBREX_GENERATED_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:include>)

# Everything of the library except the hardware-signature and communication-layer stand-ins,
# which tests replace with doubles of their own (or link the real ones).
set(_core_objects "")
foreach(c IN LISTS OMBREX_CORE_COMPONENTS)
    list(APPEND _core_objects $<TARGET_OBJECTS:${c}>)
endforeach()
# Built only for the targets that link it.
add_library(ombrex_core STATIC EXCLUDE_FROM_ALL ${_core_objects})
target_link_libraries(ombrex_core PUBLIC ombrex_build)
# Its users link the objects themselves: nothing is imported from a DLL.
target_compile_definitions(ombrex_core INTERFACE OMBREX_STATIC)

# For C clients: the same library and include root, without what the C++ interface brings
# (Boost, cJSON, C++17), so that a C project needs none of them.
add_library(ombrex_c INTERFACE)
add_library(ombrex::ombrex_c ALIAS ombrex_c)
target_link_libraries(ombrex_c INTERFACE $<TARGET_LINKER_FILE:ombrex>)
add_dependencies(ombrex_c ombrex)
target_include_directories(ombrex_c INTERFACE ${PROJECT_SOURCE_DIR}/include
    ${OMBREX_GENERATED_INCLUDE_DIR})

# On Windows, for clients of the MSVC ABI: the .def of the C interface's functions and an
# MSVC-style import library of them, ombrex.def and ombrex.lib beside the DLL's GNU-style
# libombrex.dll.a, remade whenever the DLL is linked.
if(WIN32)
    find_program(OMBREX_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)
    set(OMBREX_C_DEF ${CMAKE_BINARY_DIR}/ombrex.def)
    set(OMBREX_C_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/ombrex.lib)
    add_custom_command(TARGET ombrex POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DDLLTOOL=${OMBREX_LLVM_DLLTOOL}
            -DDLL=$<TARGET_FILE:ombrex> -DDEF=${OMBREX_C_DEF} -DLIB=${OMBREX_C_IMPORT_LIBRARY}
            -P ${PROJECT_SOURCE_DIR}/cmake/MakeCImportLibrary.cmake
        BYPRODUCTS ${OMBREX_C_DEF} ${OMBREX_C_IMPORT_LIBRARY}
        COMMENT "The C interface's ombrex.def and MSVC-style ombrex.lib"
        VERBATIM)
endif()
