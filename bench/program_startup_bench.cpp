// How long the real program takes from exec until its scan page has rendered with its texts:
// the window's pixels show the connect button's green and the dark letters of its label (which
// appear only once the language's dictionary has loaded). Fresh web-view profile each time, and
// the profile of an earlier run; each run's window is then closed as a window manager would.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "app_process.h"
#include "x_display.h"

namespace {

namespace fs = std::filesystem;
using velmora::shell::fixtures::AppProcess;
using velmora::shell::fixtures::Clock;
using velmora::shell::fixtures::kPatience;
using velmora::shell::fixtures::VirtualDisplay;
using velmora::shell::fixtures::XClient;

// Where the scan page draws its connect button, in the 1000 by 550 window.
constexpr int kButtonFillX = 40;
constexpr int kButtonFillY = 236;
constexpr int kLabelRow = 246;
constexpr int kLabelFrom = 60;
constexpr int kLabelTo = 280;
constexpr std::uint32_t kButtonGreen = 0x00d390;

VirtualDisplay& display() {
  static VirtualDisplay server;
  return server;
}

fs::path temporary_folder() {
  char pattern[] = "/tmp/velmora-program-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return pattern;
}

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
  const fs::path root = temporary_folder();
  for (auto _ : state) {
    if (!keep_profile) {
      fs::remove_all(root / "data");
      fs::remove_all(root / "cache");
    }
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all);
    AppProcess app({VELMORA_PROGRAM}, {{"DISPLAY", display().name()},
                                       {"WAYLAND_DISPLAY", std::nullopt},
                                       {"GDK_BACKEND", "x11"},
                                       {"NO_AT_BRIDGE", "1"},
                                       {"LANG", "C.UTF-8"},
                                       {"XDG_DATA_HOME", (root / "data").string()},
                                       {"XDG_CACHE_HOME", (root / "cache").string()},
                                       {"XDG_RUNTIME_DIR", (root / "runtime").string()}});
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
    x.request_close(*window);
    if (app.wait_exit(Clock::now() + kPatience) != std::optional<int>(0)) {
      state.SkipWithError("the program did not exit with 0");
      break;
    }
  }
  fs::remove_all(root);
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

BENCHMARK_MAIN();
