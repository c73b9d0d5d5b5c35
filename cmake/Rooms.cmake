# The rooms of src/: each concern is one static library that may use only the rooms its
# declaration names. Each room's folder declares it in its own CMakeLists.txt, beside its files:
#
#   qvn_room(name SOURCES file... USES room... [LINKS library...] [TEST_LINKS library...]
#            [OWNS header-prefix...])
#
# USES lists the rooms below it that it may use, "room:header" for one it reaches through its
# face alone. OWNS names the third-party and system headers (or their prefixes) that the room
# wraps: only the rooms that own a header may include it, on whichever platform. A header has one
# owner, but for windows.h, which both rooms that talk to Windows itself own (platform/ and the
# WinHTTP transport of http/). The build only parses OWNS; scripts/check-rooms holds every
# #include to it. From the declaration come:
# - the library, linked PRIVATE to the rooms it uses and nothing else;
# - its unit tests (name_test.cpp beside the code) as a program of their own, linked to the room
#   and its declared floor alone, so a call into a room it may not use fails to link; labelled
#   `unit` and the room's name through the folder's LABELS.
# Every room includes from src/. scripts/check-rooms reads the same declarations and holds every
# #include to them (the faces and OWNS among them), and docs/architecture.md's table too.

# The rooms' libraries of USES: "http:fetch.h" is the http room's.
function(qvn_room_libraries out)
  set(libraries "")
  foreach(used IN LISTS ARGN)
    string(REGEX REPLACE ":.*" "" room ${used})
    list(APPEND libraries qvn_${room})
  endforeach()
  set(${out} ${libraries} PARENT_SCOPE)
endfunction()

function(qvn_room name)
  cmake_parse_arguments(ROOM "" "" "SOURCES;USES;LINKS;TEST_LINKS;OWNS" ${ARGN})
  qvn_room_libraries(libraries ${ROOM_USES})
  set_property(GLOBAL APPEND PROPERTY QVN_ROOMS ${name})
  if(ROOM_SOURCES)
    add_library(qvn_${name} STATIC ${ROOM_SOURCES})
    target_link_libraries(qvn_${name} PRIVATE ${libraries} ${ROOM_LINKS} qvn_warnings)
  else()
    add_library(qvn_${name} INTERFACE)
    target_link_libraries(qvn_${name} INTERFACE ${libraries} ${ROOM_LINKS})
  endif()
  if(QVN_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(tests)
      set_property(DIRECTORY PROPERTY LABELS unit ${name})
      add_executable(qvn_${name}_tests ${tests})
      target_link_libraries(qvn_${name}_tests PRIVATE qvn_${name} ${libraries} ${ROOM_TEST_LINKS}
        GTest::gtest_main qvn_warnings)
      gtest_discover_tests(qvn_${name}_tests DISCOVERY_TIMEOUT 30)
    endif()
  endif()
endfunction()
