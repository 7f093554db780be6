velmora_fuzzer(fuzz_shop_answer_texts SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shop_answer_texts_fuzzer.cpp
               DEPENDS http SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/answer_texts)
velmora_fuzzer(fuzz_http_head SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/http_head_fuzzer.cpp
               DEPENDS http SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/http_head)
velmora_fuzzer(fuzz_http_redirect SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/http_redirect_fuzzer.cpp
               DEPENDS http SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/http_redirect)
