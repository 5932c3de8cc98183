# ombrex_add_test: the one way a test or a program that tests use enters the build.
#
#   ombrex_add_test(<name> [CHILD | MODULE | FUZZ | COMMAND <argument>...]
#       [SOURCES <file>...] [LINK <target>...] [DEFINITIONS <NAME=VALUE>...]
#       [DEPENDS <target>...] [LABELS <label>...] [ENVIRONMENT <NAME=VALUE>...]
#       [PREFIX <test-name prefix>] [TIMEOUT <seconds>] [CASE_LABELS <label> <regex>...])
#
# Without a kind, <name> is a GoogleTest program built from SOURCES (with gtest_main and gmock)
# whose cases CTest runs one by one. CHILD is a program built with the tests that CTest does not
# run (a test starts it as a child process, or it only has to compile), MODULE a module that a
# test loads. FUZZ is a libFuzzer
# target (OMBREX_BUILD_FUZZ). COMMAND registers a script test running <argument>...
#
# Every test gets LABELS and ENVIRONMENT plus the values of the variables OMBREX_TEST_LABELS and
# OMBREX_TEST_ENVIRONMENT where it is declared, so a folder sets what all its tests share once.
# CI runs the tests labelled `concurrency` under ThreadSanitizer too. CASE_LABELS gives <label>
# besides to the cases of a GoogleTest program whose names match one of the regular expressions
# (e.g. the few cases of a program that run threads).
function(ombrex_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 T "CHILD;MODULE;FUZZ" "PREFIX;TIMEOUT"
        "COMMAND;SOURCES;LINK;DEFINITIONS;DEPENDS;LABELS;ENVIRONMENT;CASE_LABELS")
    if(T_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "ombrex_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
    endif()
    set(labels ${OMBREX_TEST_LABELS} ${T_LABELS})
    set(environment ${OMBREX_TEST_ENVIRONMENT} ${T_ENVIRONMENT})

    if(T_COMMAND)
        add_test(NAME ${name} COMMAND ${T_COMMAND})
        _ombrex_test_properties(${name} "${labels}" "${environment}" "${T_TIMEOUT}")
        if(T_DEPENDS)
            message(FATAL_ERROR "ombrex_add_test(${name}): a script test builds nothing to depend")
        endif()
        return()
    endif()

    if(T_MODULE)
        add_library(${name} MODULE ${T_SOURCES})
    else()
        add_executable(${name} ${T_SOURCES})
    endif()
    target_link_libraries(${name} PRIVATE ${T_LINK} ombrex_warnings)
    # Test code includes its helpers from the top of the tree ("tests/support/...").
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    # On Windows a program that links the library's objects itself carries its own libstdc++, so
    # that a replaced operator new sees every allocation; a client of the DLL shares the DLL's.
    # libgcc stays shared: the outside DLLs load it, and its unwinder must be the one that knows
    # the program's frames, or no exception is caught.
    if(WIN32 AND NOT "ombrex::ombrex" IN_LIST T_LINK)
        target_link_options(${name} PRIVATE -static-libstdc++)
    endif()
    if(T_DEFINITIONS)
        target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
    endif()
    if(T_DEPENDS)
        add_dependencies(${name} ${T_DEPENDS})
    endif()
    if(T_CHILD OR T_MODULE)
        return()
    endif()
    if(T_FUZZ)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        return()
    endif()

    # On Windows the programs have a main of their own (tests/support/WindowsTestMain.cpp says why).
    if(WIN32)
        target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/WindowsTestMain.cpp)
        target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
    else()
        target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
        TEST_PREFIX "${T_PREFIX}" TEST_LIST ${name}_TESTS)
    # gtest_discover_tests would split lists given in its PROPERTIES, so the properties are set
    # by a script that CTest includes after the discovered tests.
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    set(properties "")
    if(labels)
        string(APPEND properties " LABELS \"${labels}\"")
    endif()
    if(environment)
        string(APPEND properties " ENVIRONMENT \"${environment}\"")
    endif()
    if(T_TIMEOUT)
        string(APPEND properties " TIMEOUT ${T_TIMEOUT}")
    endif()
    set(content "")
    if(properties)
        string(APPEND content
            "if(${name}_TESTS)\n"
            "  set_tests_properties(\${${name}_TESTS} PROPERTIES${properties})\n"
            "endif()\n")
    endif()
    if(T_CASE_LABELS)
        list(POP_FRONT T_CASE_LABELS case_label)
        if(NOT T_CASE_LABELS)
            message(FATAL_ERROR "ombrex_add_test(${name}): CASE_LABELS wants a label and patterns")
        endif()
        # CTest's files know set_tests_properties only, so the whole list is set again.
        set(case_labels ${labels} ${case_label})
        string(APPEND content
            "foreach(case IN LISTS ${name}_TESTS)\n")
        foreach(pattern IN LISTS T_CASE_LABELS)
            string(APPEND content
                "  if(case MATCHES [=[${pattern}]=])\n"
                "    set_tests_properties(\${case} PROPERTIES LABELS \"${case_labels}\")\n"
                "  endif()\n")
        endforeach()
        string(APPEND content "endforeach()\n")
    endif()
    if(content)
        file(WRITE ${script} "${content}")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    endif()
endfunction()

function(_ombrex_test_properties name labels environment timeout)
    if(labels)
        set_property(TEST ${name} PROPERTY LABELS ${labels})
    endif()
    if(environment)
        set_property(TEST ${name} PROPERTY ENVIRONMENT ${environment})
    endif()
    if(timeout)
        set_property(TEST ${name} PROPERTY TIMEOUT ${timeout})
    endif()
endfunction()
