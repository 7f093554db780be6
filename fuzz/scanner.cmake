velmora_fuzzer(fuzz_scanner_reply SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/scanner_reply_fuzzer.cpp
               DEPENDS scanner SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/scanner)
# With the test fixtures only: it reads a fake device tree.
if(TARGET scanner_sim)
  velmora_fuzzer(fuzz_sysfs_usb_ids SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sysfs_usb_ids_fuzzer.cpp
                 DEPENDS scanner scanner_sim SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/seeds/sysfs_usb_ids)
endif()
