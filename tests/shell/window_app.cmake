# The test program that the window tests and the start-up benchmark run, with the test pages of
# tests/shell/pages built in. Included by tests/shell and bench/shell.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/fixture_pages.cmake)
if(NOT TARGET shell_window_app)
  find_package(PkgConfig REQUIRED)
  add_executable(shell_window_app ${CMAKE_CURRENT_LIST_DIR}/window_app.cpp)
  target_link_libraries(shell_window_app PRIVATE shell shell_fixture_pages)
  velmora_warnings(shell_window_app)

  pkg_check_modules(X11_CLIENT REQUIRED IMPORTED_TARGET x11 xtst gdk-pixbuf-2.0)
  add_library(shell_window_driver STATIC ${CMAKE_CURRENT_LIST_DIR}/app_process.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/x_display.cpp)
  target_include_directories(shell_window_driver PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(shell_window_driver PUBLIC PkgConfig::X11_CLIENT)
  velmora_warnings(shell_window_driver)
endif()
