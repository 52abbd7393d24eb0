# Helpers shared by every folder.

# cv_add_gtest(NAME LABEL label SOURCES ... LIBS ...)
# One GoogleTest executable, its cases registered with ctest under a label
# ("driver", "rules", "platform", ...) so CI can pick them by area.
include(GoogleTest)
find_package(GTest REQUIRED)

# cv_label_needs(LABEL TARGET...): tests_LABEL builds every test of a label
# with what it runs, for a build that runs only some labels; a test that is
# not a GoogleTest executable names what it runs here.
function(cv_label_needs label)
    if(NOT TARGET tests_${label})
        add_custom_target(tests_${label})
    endif()
    add_dependencies(tests_${label} ${ARGN})
endfunction()

function(cv_add_gtest name)
    cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} cv_test_support GTest::gtest GTest::gmock
                          GTest::gtest_main Threads::Threads)
    set_target_properties(${name} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
        BUILD_RPATH "${CV_DIST_DIR}")
    target_compile_definitions(${name} PRIVATE
        CV_TEST_DIST_DIR="${CV_DIST_DIR}"
        CV_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests"
        CV_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    cv_label_needs(${T_LABEL} ${name})
    gtest_discover_tests(${name} NO_PRETTY_VALUES
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${T_LABEL}" TIMEOUT 300)
endfunction()

# cv_add_fuzzer(NAME SOURCES ... LIBS ...): a libFuzzer target (fuzz preset only).
function(cv_add_fuzzer name)
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
    set_property(GLOBAL APPEND PROPERTY CV_FUZZERS ${name})
endfunction()
