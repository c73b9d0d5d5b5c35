# The rooms of src/: each concern is one static library that may use only the rooms its
# declaration names. qvn_room() is the one statement of that rule (scripts/check-rooms reads the
# declarations, and checks the table of docs/architecture.md against them). From it come:
# - the library, linked PRIVATE to the rooms it uses and nothing else;
# - its include root, a folder of links that holds its own room and those it uses alone (for a
#   room used through its face, that face's headers alone), so an #include of any other room
#   fails to compile;
# - its unit tests (src/<room>/*_test.cpp) as a program of their own, linked to the room and its
#   declared floor alone, so a call into a room it may not use fails to link; labelled `unit`
#   and the room's name.
set(QVN_ROOTS ${CMAKE_BINARY_DIR}/rooms)

# An include root named `name` that holds the rooms of USES. "http:fetch.h" holds that one
# header of the http room; a plain name, the whole room.
function(qvn_include_root name)
  cmake_parse_arguments(ROOT "" "" "USES" ${ARGN})
  set(root ${QVN_ROOTS}/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(used IN LISTS ROOT_USES)
    string(REPLACE ":" ";" parts ${used})
    list(GET parts 0 room)
    list(LENGTH parts count)
    if(count EQUAL 1)
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${room} ${root}/${room} SYMBOLIC)
    else()
      list(SUBLIST parts 1 -1 headers)
      file(MAKE_DIRECTORY ${root}/${room})
      foreach(header IN LISTS headers)
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${room}/${header} ${root}/${room}/${header}
             SYMBOLIC)
      endforeach()
    endif()
  endforeach()
endfunction()

# `target` compiles against the include root `name`; what it includes from there is named in
# diagnostics and the binary as it stands in src/.
function(qvn_use_root target name)
  target_include_directories(${target} PRIVATE ${QVN_ROOTS}/${name}
    ${PROJECT_BINARY_DIR}/src/generated)
  target_compile_options(${target} PRIVATE -ffile-prefix-map=${QVN_ROOTS}/${name}=src)
endfunction()

# qvn_room(name SOURCES file... USES room... [LINKS library...] [TEST_LINKS library...])
# USES lists the rooms below it that it may use, "room:header" for one reached through its face.
function(qvn_room name)
  cmake_parse_arguments(ROOM "" "" "SOURCES;USES;LINKS;TEST_LINKS" ${ARGN})
  qvn_include_root(${name} USES ${name} ${ROOM_USES})
  set(libraries "")
  foreach(used IN LISTS ROOM_USES)
    string(REGEX REPLACE ":.*" "" room ${used})
    list(APPEND libraries qvn_${room})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QVN_ROOM_NAMES ${name})
  if(ROOM_SOURCES)
    add_library(qvn_${name} STATIC ${ROOM_SOURCES})
    target_link_libraries(qvn_${name} PRIVATE ${libraries} ${ROOM_LINKS} qvn_warnings)
    qvn_use_root(qvn_${name} ${name})
  else()
    add_library(qvn_${name} INTERFACE)
    target_link_libraries(qvn_${name} INTERFACE ${libraries} ${ROOM_LINKS})
  endif()
  if(QVN_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*_test.cpp)
    if(tests)
      add_executable(qvn_${name}_tests ${tests})
      target_link_libraries(qvn_${name}_tests PRIVATE qvn_${name} ${libraries} ${ROOM_TEST_LINKS}
        GTest::gtest_main qvn_warnings)
      qvn_use_root(qvn_${name}_tests ${name})
      qvn_discover(qvn_${name}_tests qvn_${name}_unit_tests LABELS unit ${name})
    endif()
  endif()
endfunction()
