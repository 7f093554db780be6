velmora_fuzzer(fuzz_command_decoders SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/command_decoders_fuzzer.cpp
               DEPENDS command json SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/command)
