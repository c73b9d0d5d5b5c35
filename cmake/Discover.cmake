# GoogleTest programs as CTest tests, one test each.
find_package(GTest REQUIRED)
include(GoogleTest)

# gtest_discover_tests loses all but the first of a list of labels (CMake issue 17812), so the
# labels are set by a script of their own that CTest reads right after the one that lists the
# discovered tests. ARGN: gtest_discover_tests' own options, then LABELS and the labels.
function(qvn_discover target list)
  cmake_parse_arguments(DISCOVER "" "" "LABELS" ${ARGN})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 TEST_LIST ${list}
    ${DISCOVER_UNPARSED_ARGUMENTS})
  if(NOT DISCOVER_LABELS)
    return()
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${list}_labels.cmake)
  file(WRITE ${script} "if(${list})\n  set_tests_properties(\${${list}} PROPERTIES LABELS \"${DISCOVER_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

