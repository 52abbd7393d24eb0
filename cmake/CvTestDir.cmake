# cv_add_gtest_per_file(LABEL label LIBS ...): one test executable per
# *_test.cpp of the calling folder, named after the folder and the file, so
# that engineers working on different files never break each other's builds.
function(cv_add_gtest_per_file)
    cmake_parse_arguments(P "" "LABEL" "LIBS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" prefix "${rel}")
    foreach(t ${tests})
        get_filename_component(stem ${t} NAME_WE)
        cv_add_gtest(${prefix}_${stem} LABEL ${P_LABEL} SOURCES ${t} LIBS ${P_LIBS})
    endforeach()
endfunction()
