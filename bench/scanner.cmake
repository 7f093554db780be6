# The pty exchange needs the scanner simulator, which lives with the test fixtures.
if(NOT TARGET scanner_sim)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/fixtures/scanner
                   ${CMAKE_CURRENT_BINARY_DIR}/fixtures/scanner)
endif()
add_executable(scanner_bench ${CMAKE_CURRENT_SOURCE_DIR}/scanner_bench.cpp)
target_link_libraries(scanner_bench PRIVATE scanner scanner_sim bench_main)
velmora_warnings(scanner_bench)
