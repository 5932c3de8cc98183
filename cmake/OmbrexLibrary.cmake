# The shared library and the static core that unit tests link with test doubles.
set(OMBREX_CORE_COMPONENTS
    ombrex_foundation ombrex_base ombrex_win32 ombrex_http ombrex_netutils
    ombrex_records ombrex_tracking ombrex_reporting)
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
target_link_libraries(ombrex PRIVATE ombrex_build PUBLIC Boost::thread)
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
    $<INSTALL_INTERFACE:include>)

# Everything of the library except the hardware-signature and communication-layer stand-ins,
# which tests replace with doubles of their own (or link the real ones).
set(_core_objects "")
foreach(c IN LISTS OMBREX_CORE_COMPONENTS)
    list(APPEND _core_objects $<TARGET_OBJECTS:${c}>)
endforeach()
add_library(ombrex_core STATIC ${_core_objects})
target_link_libraries(ombrex_core PUBLIC ombrex_build)
# Its users link the objects themselves: nothing is imported from a DLL.
target_compile_definitions(ombrex_core INTERFACE OMBREX_STATIC)
include(OmbrexInstall)
