# Only with the shell (its requests and page messages are outside input).
if(TARGET shell)
  include(${PROJECT_SOURCE_DIR}/tests/shell/window_app.cmake)
  velmora_fuzzer(fuzz_local_origin SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/local_origin_fuzzer.cpp
                 DEPENDS shell shell_fixture_pages SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/local_origin)
  target_include_directories(fuzz_local_origin PRIVATE ${PROJECT_SOURCE_DIR}/tests/shell)
  velmora_fuzzer(fuzz_page_messages SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/page_message_fuzzer.cpp
                 DEPENDS shell SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/page_messages)
endif()
