velmora_fuzzer(fuzz_json_parse SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/json_parse_fuzzer.cpp
               DEPENDS json SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/json)
velmora_fuzzer(fuzz_shop_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shop_records_fuzzer.cpp
               DEPENDS http SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/records)
