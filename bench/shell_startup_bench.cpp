// How long the shell takes from exec until its first page has rendered (the page reports after
// its load event and two animation frames), with a fresh web-view profile and with the profile
// of an earlier run. Each run's window is then closed as a window manager would close it.
#include <benchmark/benchmark.h>

#include "startup_run.h"

namespace {

using namespace velmora::bench;

void start_until_first_render(benchmark::State& state, bool keep_profile) {
  StartupProfile profile(keep_profile);
  for (auto _ : state) {
    AppProcess app({SHELL_WINDOW_APP, "basic"}, profile.next_run());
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
    if (const std::string failure = close_and_wait(x, *window, app); !failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
  }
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
