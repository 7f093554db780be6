# The test pages of tests/shell/pages as an asset table. Included by window_app.cmake and by the
# fuzz targets of the local origin, which need no GTK.
if(NOT TARGET shell_fixture_pages)
  velmora_asset_table(shell_fixture_pages DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/pages
                      FUNCTION velmora::shell::fixtures::fixture_pages
                      HEADER fixture_pages.h)
  target_include_directories(shell_fixture_pages PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
