// How long the real program takes from exec until its scan page has rendered with its texts:
// the window's pixels show the connect button's green and the dark letters of its label (which
// appear only once the language's dictionary has loaded). Fresh web-view profile each time, and
// the profile of an earlier run; each run's window is then closed as a window manager would.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "startup_run.h"

namespace {

using namespace velmora::bench;

// Where the scan page draws its connect button, in the 1000 by 550 window.
constexpr int kButtonFillX = 40;
constexpr int kButtonFillY = 236;
constexpr int kLabelRow = 246;
constexpr int kLabelFrom = 60;
constexpr int kLabelTo = 280;
constexpr std::uint32_t kButtonGreen = 0x00d390;

bool scan_page_rendered(const std::vector<std::uint32_t>& pixels, int width, int height) {
  if (pixels.empty() || width < kLabelTo || height <= kLabelRow ||
      pixels[static_cast<std::size_t>(kButtonFillY) * width + kButtonFillX] != kButtonGreen) {
    return false;
  }
  int letters = 0;
  for (int x = kLabelFrom; x < kLabelTo; ++x) {
    const std::uint32_t pixel = pixels[static_cast<std::size_t>(kLabelRow) * width + x];
    letters += ((pixel >> 8) & 0xff) < 160 ? 1 : 0;  // far darker than the green
  }
  return letters >= 20;
}

void start_until_scan_page(benchmark::State& state, bool keep_profile) {
  StartupProfile profile(keep_profile);
  for (auto _ : state) {
    AppProcess app({VELMORA_PROGRAM}, profile.next_run());
    XClient x(display().name());
    const Clock::time_point deadline = Clock::now() + kPatience;
    const auto window = x.find_window(app.pid(), "Velmora Scanner", deadline);
    if (!window) {
      state.SkipWithError("no window");
      break;
    }
    bool rendered = false;
    while (!rendered && Clock::now() < deadline) {
      int width = 0;
      int height = 0;
      const std::vector<std::uint32_t> pixels = x.pixels(*window, width, height);
      rendered = scan_page_rendered(pixels, width, height);
      if (!rendered) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (!rendered) {
      state.SkipWithError("the scan page did not render");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - app.started()).count());
    if (const std::string failure = close_and_wait(x, *window, app); !failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
  }
}

void BM_ScanPageFreshProfile(benchmark::State& state) {
  start_until_scan_page(state, false);
}
void BM_ScanPageKeptProfile(benchmark::State& state) {
  start_until_scan_page(state, true);
}

BENCHMARK(BM_ScanPageFreshProfile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ScanPageKeptProfile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
