velmora_fuzzer(fuzz_scanner_replies SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/scanner_replies_fuzzer.cpp
               DEPENDS scanner_replies json SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/scanner_replies)
