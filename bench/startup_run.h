// What both start-up benchmarks share: a private X server and session bus, a web-view profile
// that each run starts from (a new one unless it is kept), and closing the window as a window
// manager would.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "app_process.h"
#include "fixtures/temp_dir.h"
#include "x_display.h"

namespace velmora::bench {

using shell::fixtures::AppProcess;
using shell::fixtures::Clock;
using shell::fixtures::kPatience;
using shell::fixtures::XClient;

shell::fixtures::VirtualDisplay& display();

class StartupProfile {
 public:
  explicit StartupProfile(bool keep) : keep_(keep) {}

  // The environment of the next run: the display, the session bus and the profile's XDG folders.
  // Throws std::filesystem::filesystem_error when the folders cannot be made.
  std::map<std::string, std::optional<std::string>> next_run();

 private:
  fixtures::TempDir root_;
  bool keep_;
  int runs_ = 0;
};

// An empty text when the window closed and the program ended with 0, else what went wrong.
std::string close_and_wait(XClient& x, ::Window window, AppProcess& app);

}  // namespace velmora::bench
