velmora_fuzzer(fuzz_update_manifest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/update_manifest_fuzzer.cpp
               DEPENDS update SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/update_manifest)
velmora_fuzzer(fuzz_update_signature SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/update_signature_fuzzer.cpp
               DEPENDS update SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/update_signature)
velmora_fuzzer(fuzz_update_package SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/update_package_fuzzer.cpp
               DEPENDS update SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/update_package)
