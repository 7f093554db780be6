// How long the shell takes from exec until its first page has rendered (the page reports after
// its load event and two animation frames), with a fresh web-view profile and with the profile
// of an earlier run. Each run's window is then closed as a window manager would close it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "app_process.h"
#include "x_display.h"

namespace {

namespace fs = std::filesystem;
using velmora::shell::fixtures::AppProcess;
using velmora::shell::fixtures::Clock;
using velmora::shell::fixtures::kPatience;
using velmora::shell::fixtures::VirtualDisplay;
using velmora::shell::fixtures::XClient;

VirtualDisplay& display() {
  static VirtualDisplay server;
  return server;
}

fs::path temporary_folder() {
  char pattern[] = "/tmp/velmora-shell-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return pattern;
}

void start_until_first_render(benchmark::State& state, bool keep_profile) {
  const fs::path root = temporary_folder();
  for (auto _ : state) {
    if (!keep_profile) {
      fs::remove_all(root / "data");
      fs::remove_all(root / "cache");
    }
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all);
    AppProcess app({SHELL_WINDOW_APP, "basic"}, {{"DISPLAY", display().name()},
                                                 {"WAYLAND_DISPLAY", std::nullopt},
                                                 {"GDK_BACKEND", "x11"},
                                                 {"NO_AT_BRIDGE", "1"},
                                                 {"XDG_DATA_HOME", (root / "data").string()},
                                                 {"XDG_CACHE_HOME", (root / "cache").string()},
                                                 {"XDG_RUNTIME_DIR", (root / "runtime").string()}});
    if (!app.wait_for("rendered", Clock::now() + kPatience)) {
      state.SkipWithError("the first page did not render");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - app.started()).count());

    XClient x(display().name());
    const auto window = x.find_window(app.pid(), "Velmora Scanner", Clock::now() + kPatience);
    if (!window) {
      state.SkipWithError("no window");
      break;
    }
    x.request_close(*window);
    if (app.wait_exit(Clock::now() + kPatience) != std::optional<int>(0)) {
      state.SkipWithError("the program did not exit with 0");
      break;
    }
  }
  fs::remove_all(root);
}

void BM_FirstRenderFreshProfile(benchmark::State& state) {
  start_until_first_render(state, false);
}
void BM_FirstRenderKeptProfile(benchmark::State& state) {
  start_until_first_render(state, true);
}

BENCHMARK(BM_FirstRenderFreshProfile)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_FirstRenderKeptProfile)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
