velmora_fuzzer(fuzz_credentials SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/credentials_fuzzer.cpp
               DEPENDS credentials SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/credentials)
