# Warnings are errors for our own targets; call velmora_warnings(<target>) on each.
function(velmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # g++ 12 reports std::variant moves (json::Value) as "may be used uninitialized" once they are
  # inlined at -O2 and above; clang's uninitialized-use warnings stay on.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# A library target for one folder of src/: velmora_library(<name> [SOURCES ...] [HEADERS ...]
# [DEPENDS ...] [PRIVATE_DEPENDS ...]); without sources a header-only target. Its include root
# holds nothing but a link named after its own folder (include-roots/json/json -> src/json), so
# that "json/value.h" is found by json and the targets that link it, and an include of a target
# that is not linked fails. Where two targets share a folder, HEADERS names the target's own
# headers, and its root links only those.
function(velmora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${PROJECT_BINARY_DIR}/include-roots/${name})
  if(ARG_HEADERS)
    file(REMOVE ${root}/${folder})
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header ${ARG_HEADERS})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${folder}/${header} SYMBOLIC)
    endforeach()
  else()
    get_filename_component(link_parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${link_parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  endif()
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
    velmora_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# One GoogleTest program per module: velmora_test(<name> SOURCES ... DEPENDS ...)
function(velmora_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPENDS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  velmora_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
  if("concurrency" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY VELMORA_CONCURRENCY_TESTS ${name})
  endif()
endfunction()

# Runs a registered test once more under each time zone given, as <name>_in_<zone> (slashes as
# underscores), with its time limit and its serial running: velmora_test_in_time_zones(<name>
# ZONES <zone>... [ARGS <argument>...]). Only for tests registered in the same folder.
function(velmora_test_in_time_zones name)
  cmake_parse_arguments(ARG "" "" "ZONES;ARGS" ${ARGN})
  get_test_property(${name} TIMEOUT timeout)
  get_test_property(${name} RUN_SERIAL serial)
  if(NOT serial)
    set(serial FALSE)
  endif()
  foreach(zone ${ARG_ZONES})
    string(REPLACE "/" "_" suffix ${zone})
    add_test(NAME ${name}_in_${suffix} COMMAND ${name} ${ARG_ARGS})
    set_tests_properties(${name}_in_${suffix} PROPERTIES ENVIRONMENT "TZ=${zone}"
                         TIMEOUT ${timeout} RUN_SERIAL ${serial} LABELS time-zone)
  endforeach()
endfunction()
