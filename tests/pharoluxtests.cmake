# pharolux_gtests(<program> KIND unit|integration [SLOW] [BROKER] [TIMEOUT <seconds>]
#                 [PREFIX <prefix>] [EXTRA_ARGS <args>...] [ENVIRONMENT <VAR=value>...]
#                 [RESOURCE_LOCK <name>])
#
# Registers the GoogleTest cases of <program> with CTest, labelled with their
# layer (the folder under tests/ they live in) and their kind, so that one
# layer or one kind runs alone: `ctest -L unit`, `ctest -L alarms`.
#   unit         in-process, no server, no child process: seconds in all
#   integration  real peers: a broker, SMTP servers, a bus, programs
#   SLOW         also labelled slow: long by design (soak, timed fuzzing)
#   BROKER       uses the broker shared by the whole CTest run (SharedBroker
#                in tests/support); only for cases that never stop, pause or
#                kill their broker
# PREFIX and EXTRA_ARGS register the same program a second time, run with other
# arguments (gtest_discover_tests' TEST_PREFIX and EXTRA_ARGS).
function(pharolux_gtests target)
    cmake_parse_arguments(arg "SLOW;BROKER" "KIND;TIMEOUT;PREFIX;RESOURCE_LOCK" "EXTRA_ARGS;ENVIRONMENT" ${ARGN})
    _pharolux_test_properties(properties ${target} ${ARGN})
    set(list_name ${target}${arg_PREFIX}_TESTS)
    string(MAKE_C_IDENTIFIER ${list_name} list_name)
    set(discover_options)
    if(arg_PREFIX)
        list(APPEND discover_options TEST_PREFIX ${arg_PREFIX})
    endif()
    if(arg_EXTRA_ARGS)
        list(APPEND discover_options EXTRA_ARGS ${arg_EXTRA_ARGS})
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 TEST_LIST ${list_name} ${discover_options})
    # A list does not survive gtest_discover_tests' PROPERTIES; the properties
    # are set on the discovered names once CTest has read them.
    set(labelling ${CMAKE_CURRENT_BINARY_DIR}/${list_name}_properties.cmake)
    file(WRITE ${labelling}
        "if(${list_name})\n"
        "  set_tests_properties(\${${list_name}} PROPERTIES ${properties})\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labelling})
endfunction()

# pharolux_test_labels(<test>... KIND unit|integration [SLOW] [BROKER] [TIMEOUT <seconds>]
#                      [ENVIRONMENT <VAR=value>...] [RESOURCE_LOCK <name>])
#
# The same labels and properties for tests registered with add_test.
function(pharolux_test_labels)
    set(tests)
    foreach(argument ${ARGN})
        if(argument MATCHES "^(KIND|SLOW|BROKER|TIMEOUT|ENVIRONMENT|RESOURCE_LOCK)$")
            break()
        endif()
        list(APPEND tests ${argument})
    endforeach()
    list(LENGTH tests count)
    list(SUBLIST ARGN ${count} -1 options)
    _pharolux_test_properties(properties "${tests}" ${options})
    cmake_language(EVAL CODE "set_tests_properties(${tests} PROPERTIES ${properties})")
endfunction()

# The properties of a test of this folder, as text for set_tests_properties.
function(_pharolux_test_properties out what)
    cmake_parse_arguments(arg "SLOW;BROKER" "KIND;TIMEOUT;PREFIX;RESOURCE_LOCK" "EXTRA_ARGS;ENVIRONMENT" ${ARGN})
    if(NOT arg_KIND MATCHES "^(unit|integration)$")
        message(FATAL_ERROR "${what}: KIND unit or integration")
    endif()
    file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" layer "${where}")
    set(labels ${layer} ${arg_KIND})
    if(arg_SLOW)
        list(APPEND labels slow)
    endif()
    set(environment ${arg_ENVIRONMENT})
    set(properties "LABELS \"${labels}\"")
    if(arg_TIMEOUT)
        string(APPEND properties " TIMEOUT ${arg_TIMEOUT}")
    endif()
    if(arg_RESOURCE_LOCK)
        string(APPEND properties " RESOURCE_LOCK ${arg_RESOURCE_LOCK}")
    endif()
    if(arg_BROKER)
        string(APPEND properties " FIXTURES_REQUIRED pharolux_shared_broker")
        list(APPEND environment PHAROLUX_SHARED_BROKER=${PHAROLUX_SHARED_BROKER_RECORD})
    endif()
    if(environment)
        string(APPEND properties " ENVIRONMENT \"${environment}\"")
    endif()
    set(${out} "${properties}" PARENT_SCOPE)
endfunction()
