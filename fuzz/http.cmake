velmora_fuzzer(fuzz_shop_answer_texts SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shop_answer_texts_fuzzer.cpp
               DEPENDS http SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/answer_texts)
