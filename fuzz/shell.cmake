# The shell's readers of outside input: the web view's requests to the local origin and the
# pages' messages. They need no GTK, so they are built whether or not the shell is.
include(${PROJECT_SOURCE_DIR}/tests/shell/fixture_pages.cmake)
velmora_fuzzer(fuzz_local_origin SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/local_origin_fuzzer.cpp
               DEPENDS shell_core shell_fixture_pages SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/local_origin)
target_include_directories(fuzz_local_origin PRIVATE ${PROJECT_SOURCE_DIR}/tests/shell)
velmora_fuzzer(fuzz_page_messages SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/page_message_fuzzer.cpp
               DEPENDS shell_core SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/page_messages)
