velmora_fuzzer(fuzz_scanner_reply SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/scanner_reply_fuzzer.cpp
               DEPENDS scanner SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/scanner)
