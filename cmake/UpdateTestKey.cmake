# Test builds only (VELMORA_UPDATE_TEST_KEY): an update key pair without a password, made once by
# minisign in the build folder, whose public key replaces VELMORA_UPDATE_PUBLIC_KEY. The secret key
# stays in the build folder, where the tests sign their packages with it.
if(NOT VELMORA_UPDATE_TEST_KEY)
  return()
endif()
find_program(VELMORA_MINISIGN minisign REQUIRED)
set(VELMORA_UPDATE_KEY_DIR ${CMAKE_BINARY_DIR}/update-key)
if(NOT EXISTS ${VELMORA_UPDATE_KEY_DIR}/update.pub OR NOT EXISTS ${VELMORA_UPDATE_KEY_DIR}/update.key)
  file(REMOVE_RECURSE ${VELMORA_UPDATE_KEY_DIR})
  file(MAKE_DIRECTORY ${VELMORA_UPDATE_KEY_DIR})
  execute_process(
    COMMAND ${VELMORA_MINISIGN} -G -W -p ${VELMORA_UPDATE_KEY_DIR}/update.pub
            -s ${VELMORA_UPDATE_KEY_DIR}/update.key
    RESULT_VARIABLE minisign_result OUTPUT_QUIET ERROR_VARIABLE minisign_error)
  if(NOT minisign_result EQUAL 0)
    message(FATAL_ERROR "minisign could not make the update test key: ${minisign_error}")
  endif()
endif()
execute_process(COMMAND base64 -w0 ${VELMORA_UPDATE_KEY_DIR}/update.pub
                OUTPUT_VARIABLE VELMORA_UPDATE_PUBLIC_KEY RESULT_VARIABLE base64_result)
if(NOT base64_result EQUAL 0)
  message(FATAL_ERROR "could not read ${VELMORA_UPDATE_KEY_DIR}/update.pub")
endif()
