# The shop client against the test shop on loopback: concurrent calls on a small pool, and how
# many TLS handshakes sequential calls cost.
if(NOT TARGET test_shop)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/fixtures/shop ${CMAKE_BINARY_DIR}/tests/fixtures/shop)
endif()
add_executable(http_bench ${CMAKE_CURRENT_SOURCE_DIR}/http_bench.cpp)
target_link_libraries(http_bench PRIVATE http test_shop bench_main)
velmora_warnings(http_bench)
