# Asset tables compiled into a program: velmora_asset_table(<target> DIRECTORY <folder>
#   FUNCTION <qualified C++ name> [HEADER <header>] [DEPENDS <files>] [GENERATED])
# makes a static library whose function returns the folder's files as a velmora::shell::AssetTable.
# Without GENERATED the folder's files are listed at configure time (and re-listed on every
# build); a folder that a build step produces names that step's output file in DEPENDS instead.
function(velmora_asset_table name)
  cmake_parse_arguments(ARG "GENERATED" "DIRECTORY;FUNCTION;HEADER" "DEPENDS" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}_table.cpp)
  set(inputs ${ARG_DEPENDS})
  if(NOT ARG_GENERATED)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${ARG_DIRECTORY}/*)
    list(APPEND inputs ${files})
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND embed_assets ${ARG_DIRECTORY} ${output} ${ARG_FUNCTION} ${ARG_HEADER}
    DEPENDS embed_assets ${inputs}
    COMMENT "Embedding the assets of ${ARG_DIRECTORY}"
    VERBATIM)
  add_library(${name} STATIC ${output})
  target_link_libraries(${name} PUBLIC shell_core)
endfunction()
