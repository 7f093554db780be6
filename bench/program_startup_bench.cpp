// How long the real program takes from exec until its scan page has rendered with its texts,
// against the anchor (bench/startup_anchor.cpp): a bare window that draws the same button, and
// draws it as the program does (without the GL compositor), so that the ratio compares like with
// like. Beside it runs the anchor on WebKit's default drawing (the GL compositor, on llvmpipe
// under Xvfb), whose ratio shows what that drawing would cost or save. All are judged by the
// window's pixels: the connect button's green and the dark letters of its label (which the
// program shows only once the language's dictionary has loaded). They run in turn in one sitting,
// so that the load of a shared machine falls on all alike; the figure that counts is the ratio of
// the medians of the program and the like-drawing anchor. Fresh web-view profiles each time, and
// kept ones. A program built with VELMORA_STARTUP_TRACE=ON also gets its start-up broken down.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

// Reads only the rectangle from the fill's point to the end of the label's row, so that polling
// costs the shared machine little.
bool scan_page_rendered(XClient& x, ::Window window) {
  const auto [width, height] = x.size(window);
  if (width < kLabelTo || height <= kLabelRow) {
    return false;
  }
  const int left = kButtonFillX;
  const int top = kButtonFillY;
  const int columns = kLabelTo - left;
  const std::vector<std::uint32_t> pixels =
      x.pixels(window, left, top, columns, kLabelRow - top + 1);
  if (pixels.empty() || pixels[0] != kButtonGreen) {
    return false;
  }
  int letters = 0;
  for (int column = kLabelFrom - left; column < columns; ++column) {
    const std::uint32_t pixel =
        pixels[static_cast<std::size_t>(kLabelRow - top) * columns + column];
    letters += ((pixel >> 8) & 0xff) < 160 ? 1 : 0;  // far darker than the green
  }
  return letters >= 20;
}

struct Contender {
  std::vector<std::string> argv;
  std::string title;
};

const Contender kProgram{{VELMORA_PROGRAM}, "Velmora Scanner"};
const Contender kAnchor{{STARTUP_ANCHOR}, "Start-up anchor"};
const Contender kAnchorDefaultDrawing{{STARTUP_ANCHOR, "--default-drawing"}, "Start-up anchor"};

struct Run {
  double seconds = 0;
  double own_peak_mib = 0;                            // the process that was started
  double web_peak_mib = 0;                            // its web process
  std::vector<std::pair<std::string, double>> marks;  // event, milliseconds after exec
  std::string failure;
};

double peak_resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) {
      return std::stod(line.substr(6)) / 1024.0;  // given in kB
    }
  }
  return 0;
}

// The web process that `parent` started, found by its parent and its (cut) command name.
std::optional<pid_t> web_process_of(pid_t parent) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat;
    std::getline(stat_file, stat);
    // "pid (comm) state ppid ...": the command may hold blanks, so read from its last ")".
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) {
      continue;
    }
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return std::nullopt;
}

// The lines "startup-trace <monotonic ns> <event>" of a traced build, as milliseconds after exec.
std::vector<std::pair<std::string, double>> trace_marks(const std::string& output,
                                                        Clock::time_point exec) {
  const auto exec_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(exec.time_since_epoch());
  std::vector<std::pair<std::string, double>> marks;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string tag;
    long long ns = 0;
    if (!(fields >> tag >> ns) || tag != "startup-trace") {
      continue;
    }
    std::string event;
    std::getline(fields >> std::ws, event);
    marks.emplace_back(event, static_cast<double>(ns - exec_ns.count()) / 1e6);
  }
  return marks;
}

Run start_once(const Contender& contender, StartupProfile& profile) {
  Run run;
  AppProcess app(contender.argv, profile.next_run());
  XClient x(display().name());
  const Clock::time_point deadline = Clock::now() + kPatience;
  const auto window = x.find_window(app.pid(), contender.title, deadline);
  if (!window) {
    run.failure = contender.title + ": no window";
    return run;
  }
  const double found_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - app.started()).count();
  bool rendered = false;
  while (!rendered && Clock::now() < deadline) {
    rendered = scan_page_rendered(x, *window);
    if (!rendered) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (!rendered) {
    run.failure = contender.title + ": the button did not render";
    return run;
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - app.started()).count();
  run.own_peak_mib = peak_resident_mib(app.pid());
  if (const std::optional<pid_t> web = web_process_of(app.pid())) {
    run.web_peak_mib = peak_resident_mib(*web);
  }
  if (std::string failure = close_and_wait(x, *window, app); !failure.empty()) {
    run.failure = contender.title + ": " + failure;
    return run;
  }
  run.marks = trace_marks(app.error_output(), app.started());
  if (!run.marks.empty()) {
    run.marks.emplace_back("window seen by the benchmark", found_ms);
    run.marks.emplace_back("button and label painted (pixels)", run.seconds * 1000);
  }
  return run;
}

double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<double> field(const std::vector<Run>& runs, double Run::*member) {
  std::vector<double> values;
  for (const Run& run : runs) {
    values.push_back(run.*member);
  }
  return values;
}

// Each event at its median time over the runs, in the order of those times.
void print_breakdown(const std::string& title, const std::vector<Run>& runs) {
  std::vector<std::string> events;
  for (const Run& run : runs) {
    for (const auto& [event, ms] : run.marks) {
      if (std::find(events.begin(), events.end(), event) == events.end()) {
        events.push_back(event);
      }
    }
  }
  std::vector<std::pair<double, std::string>> rows;
  for (const std::string& event : events) {
    std::vector<double> times;
    for (const Run& run : runs) {
      // The first time an event is marked is the one that belongs to the start-up.
      const auto it = std::find_if(run.marks.begin(), run.marks.end(),
                                   [&](const auto& mark) { return mark.first == event; });
      if (it != run.marks.end()) {
        times.push_back(it->second);
      }
    }
    rows.emplace_back(median(times),
                      event + (times.size() < runs.size() ? " (not in every run)" : ""));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::printf("  start-up of %s, median ms after exec:\n", title.c_str());
  for (const auto& [ms, event] : rows) {
    std::printf("  %8.1f  %s\n", ms, event.c_str());
  }
}

// One of the contenders with its own profile and the runs it has made.
struct Side {
  Side(const Contender& which, std::string what, bool keep_profile)
      : contender(which), name(std::move(what)), profile(keep_profile) {}
  const Contender& contender;
  std::string name;
  StartupProfile profile;
  std::vector<Run> runs;
};

void compare_with_anchor(benchmark::State& state, bool keep_profile, double goal) {
  std::array<Side, 3> sides{
      Side(kProgram, kProgram.title, keep_profile), Side(kAnchor, "the anchor", keep_profile),
      Side(kAnchorDefaultDrawing, "the anchor on WebKit's default drawing", keep_profile)};
  Side& program = sides[0];
  // One untimed start each: it fills the system's file cache and, when profiles are kept, makes
  // the profile that every timed run then finds.
  for (Side& side : sides) {
    if (const Run warm = start_once(side.contender, side.profile); !warm.failure.empty()) {
      state.SkipWithError(warm.failure.c_str());
      return;
    }
  }
  std::size_t first = 0;
  for (auto _ : state) {
    // Which one goes first changes each time, so none always follows another.
    std::array<Run, 3> runs;
    bool failed = false;
    for (std::size_t turn = 0; turn < sides.size() && !failed; ++turn) {
      const std::size_t index = (first + turn) % sides.size();
      runs[index] = start_once(sides[index].contender, sides[index].profile);
      failed = !runs[index].failure.empty();
      if (failed) {
        state.SkipWithError(runs[index].failure.c_str());
      }
    }
    if (failed) {
      break;
    }
    state.SetIterationTime(runs[0].seconds);
    for (std::size_t index = 0; index < sides.size(); ++index) {
      sides[index].runs.push_back(std::move(runs[index]));
    }
    first = (first + 1) % sides.size();
  }
  if (program.runs.empty()) {
    return;
  }
  std::array<double, 3> seconds{};
  for (std::size_t index = 0; index < sides.size(); ++index) {
    seconds[index] = median(field(sides[index].runs, &Run::seconds));
  }
  const double ratio = seconds[0] / seconds[1];
  const double ratio_default_drawing = seconds[0] / seconds[2];
  state.counters["ratio"] = ratio;
  state.counters["ratio_default_drawing"] = ratio_default_drawing;
  std::printf(
      "%s profile: program %.0f ms, anchor drawing as the program does %.0f ms (medians of %zu "
      "runs in turn): ratio %.2f, goal <= %.1f\n",
      keep_profile ? "kept" : "fresh", seconds[0] * 1000, seconds[1] * 1000, program.runs.size(),
      ratio, goal);
  std::printf(
      "  beside it, the anchor on WebKit's default drawing (GL compositor) %.0f ms: "
      "ratio %.2f\n",
      seconds[2] * 1000, ratio_default_drawing);
  std::printf("  peak resident memory at the rendered button (median MiB):\n");
  for (const Side& side : sides) {
    std::printf("    %s %.0f + web process %.0f\n", side.name.c_str(),
                median(field(side.runs, &Run::own_peak_mib)),
                median(field(side.runs, &Run::web_peak_mib)));
  }
  for (const Side& side : sides) {
    if (!side.runs.front().marks.empty()) {
      print_breakdown(side.name, side.runs);
    }
  }
  std::fflush(stdout);
}

void BM_ScanPageFreshProfile(benchmark::State& state) {
  compare_with_anchor(state, false, 1.6);
}
void BM_ScanPageKeptProfile(benchmark::State& state) {
  compare_with_anchor(state, true, 1.3);
}

BENCHMARK(BM_ScanPageFreshProfile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ScanPageKeptProfile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
