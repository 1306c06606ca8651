# pharolux_gtests(<program> KIND unit|integration [SLOW] [BROKER] [TIMEOUT <seconds>])
#
# Registers the GoogleTest cases of <program> with CTest, labelled with their
# layer (the folder under tests/ they live in) and their kind, so that one
# layer or one kind runs alone: `ctest -L unit`, `ctest -L alarms`.
#   unit         in-process, no server, no child process: seconds in all
#   integration  real peers: a broker, SMTP servers, a bus, programs
#   SLOW         also labelled slow: long by design (soak, timed fuzzing)
#   BROKER       uses the broker shared by the whole CTest run
function(pharolux_gtests target)
    cmake_parse_arguments(arg "SLOW;BROKER" "KIND;TIMEOUT" "" ${ARGN})
    if(NOT arg_KIND MATCHES "^(unit|integration)$")
        message(FATAL_ERROR "pharolux_gtests(${target}): KIND unit or integration")
    endif()
    file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" layer "${where}")
    set(labels ${layer} ${arg_KIND})
    if(arg_SLOW)
        list(APPEND labels slow)
    endif()
    set(properties)
    if(arg_TIMEOUT)
        list(APPEND properties TIMEOUT ${arg_TIMEOUT})
    endif()
    if(arg_BROKER)
        list(APPEND properties FIXTURES_REQUIRED pharolux_shared_broker)
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 TEST_LIST ${target}_TESTS PROPERTIES ${properties})
    # A list does not survive gtest_discover_tests' PROPERTIES; the labels
    # are set on the discovered names once CTest has read them.
    set(labelling ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
    file(WRITE ${labelling}
        "if(${target}_TESTS)\n"
        "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labelling})
endfunction()
