# Time from starting the shell's test program until its first page has rendered, in a real
# window on a private Xvfb server.
if(TARGET shell)
  add_library(bench_startup_run STATIC ${CMAKE_CURRENT_LIST_DIR}/startup_run.cpp)
  target_include_directories(bench_startup_run PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(bench_startup_run PUBLIC shell_window_driver fixture_temp_dir)
  velmora_warnings(bench_startup_run)

  include(${PROJECT_SOURCE_DIR}/tests/shell/window_app.cmake)
  add_executable(shell_startup_bench ${CMAKE_CURRENT_LIST_DIR}/shell_startup_bench.cpp)
  target_link_libraries(shell_startup_bench PRIVATE bench_startup_run bench_main)
  target_compile_definitions(shell_startup_bench PRIVATE
    SHELL_WINDOW_APP="$<TARGET_FILE:shell_window_app>")
  add_dependencies(shell_startup_bench shell_window_app)
  velmora_warnings(shell_startup_bench)
endif()

# The same for the real program, until its scan page shows its texts, side by side with a bare
# window that draws the same (GTK and WebKitGTK only, nothing of the program).
if(TARGET velmora-scanner)
  pkg_check_modules(ANCHOR_WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
  add_executable(startup_anchor ${CMAKE_CURRENT_LIST_DIR}/startup_anchor.cpp)
  target_link_libraries(startup_anchor PRIVATE PkgConfig::ANCHOR_WEBKITGTK)
  target_compile_definitions(startup_anchor PRIVATE
    VELMORA_STARTUP_TRACE=$<BOOL:${VELMORA_STARTUP_TRACE}>)
  velmora_warnings(startup_anchor)

  add_executable(program_startup_bench ${CMAKE_CURRENT_LIST_DIR}/program_startup_bench.cpp)
  target_link_libraries(program_startup_bench PRIVATE bench_startup_run bench_main)
  target_compile_definitions(program_startup_bench PRIVATE
    VELMORA_PROGRAM="$<TARGET_FILE:velmora-scanner>"
    STARTUP_ANCHOR="$<TARGET_FILE:startup_anchor>")
  add_dependencies(program_startup_bench velmora-scanner startup_anchor)
  velmora_warnings(program_startup_bench)
endif()
