find_package(nlohmann_json REQUIRED)
# RapidJSON is the reference the record reader is measured against; nothing else uses it.
find_package(RapidJSON REQUIRED)
add_executable(json_bench ${CMAKE_CURRENT_SOURCE_DIR}/json_bench.cpp)
target_include_directories(json_bench SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIRS})
target_link_libraries(json_bench PRIVATE http json bench_main nlohmann_json::nlohmann_json)
velmora_warnings(json_bench)
