find_package(nlohmann_json REQUIRED)
add_executable(json_bench ${CMAKE_CURRENT_SOURCE_DIR}/json_bench.cpp)
target_link_libraries(json_bench PRIVATE http json bench_main nlohmann_json::nlohmann_json)
velmora_warnings(json_bench)
