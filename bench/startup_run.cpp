#include "startup_run.h"

#include <filesystem>
#include <string>

namespace velmora::bench {

namespace fs = std::filesystem;

shell::fixtures::VirtualDisplay& display() {
  static shell::fixtures::VirtualDisplay server;
  return server;
}

namespace {

// A desktop session has its bus running; without one, every web-view process would first start
// a bus of its own (D-Bus autolaunch), and the benchmarks would time that.
const std::optional<std::string>& session_bus_address() {
  static AppProcess bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, {});
  static const std::optional<std::string> address = bus.next_line(Clock::now() + kPatience);
  return address;
}

}  // namespace

std::map<std::string, std::optional<std::string>> StartupProfile::next_run() {
  // A fresh profile is a new folder rather than an emptied one: the web view's helper processes
  // of the previous run can outlive its program by a moment and still be writing there.
  const fs::path root = keep_ ? root_.path() : root_.path() / ("run-" + std::to_string(runs_));
  ++runs_;
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all);
  return {{"DISPLAY", display().name()},
          {"DBUS_SESSION_BUS_ADDRESS", session_bus_address()},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"GDK_BACKEND", "x11"},
          {"NO_AT_BRIDGE", "1"},
          {"LANG", "C.UTF-8"},
          {"XDG_DATA_HOME", (root / "data").string()},
          {"XDG_CACHE_HOME", (root / "cache").string()},
          {"XDG_RUNTIME_DIR", (root / "runtime").string()}};
}

std::string close_and_wait(XClient& x, ::Window window, AppProcess& app) {
  x.request_close(window);
  if (app.wait_exit(Clock::now() + kPatience) != std::optional<int>(0)) {
    return "the program did not exit with 0";
  }
  return {};
}

}  // namespace velmora::bench
