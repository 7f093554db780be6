// velmora-e2e-x: what the end-to-end harness does to the program's windows from the X server,
// as a window manager or a user at the keyboard would. The window is the top-level window of
// process PID with the exact title TITLE, waited for up to 90 seconds.
//
//   velmora-e2e-x DISPLAY PID TITLE close         ask the window to close (WM_DELETE_WINDOW)
//   velmora-e2e-x DISPLAY PID TITLE press KEY...  type the keys (X keysym names) as one chord
//   velmora-e2e-x DISPLAY PID TITLE tap KEY...    type the keys one after another, no pause
//   velmora-e2e-x DISPLAY PID TITLE shot FILE     save the window's pixels as a PNG file
//   velmora-e2e-x DISPLAY PID TITLE click X Y N   click N times at (X, Y) of the window
//
// Exit status 0 when done, 1 when there is no such window or the action failed, 2 for a bad
// command line.
#include <X11/Xlib.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app_process.h"
#include "x_display.h"

namespace {

using velmora::shell::fixtures::Clock;
using velmora::shell::fixtures::kPatience;
using velmora::shell::fixtures::XClient;

int usage() {
  std::cerr << "usage: velmora-e2e-x DISPLAY PID TITLE (close | press KEY... | tap KEY... | shot "
               "FILE | click X Y N)\n";
  return 2;
}

int act(const std::string& display, pid_t pid, const std::string& title, std::string_view action,
        const std::vector<std::string>& rest) {
  XClient x(display);
  const auto window = x.find_window(pid, title, Clock::now() + kPatience);
  if (!window) {
    std::cerr << "velmora-e2e-x: no window \"" << title << "\" of process " << pid << "\n";
    return 1;
  }
  if (action == "close" && rest.empty()) {
    x.request_close(*window);
    return 0;
  }
  if ((action == "press" || action == "tap") && !rest.empty()) {
    std::vector<unsigned long> keysyms;
    for (const std::string& name : rest) {
      const KeySym keysym = XStringToKeysym(name.c_str());
      if (keysym == NoSymbol) {
        std::cerr << "velmora-e2e-x: unknown key " << name << "\n";
        return 2;
      }
      keysyms.push_back(keysym);
    }
    if (action == "press") {
      x.press_chord(*window, keysyms);
      return 0;
    }
    // As fast as the X server takes them, like keys bouncing or pressed twice in a hurry.
    for (const unsigned long keysym : keysyms) {
      x.press_chord(*window, {keysym});
    }
    return 0;
  }
  if (action == "shot" && rest.size() == 1) {
    int width = 0;
    int height = 0;
    const std::vector<std::uint32_t> pixels = x.pixels(*window, width, height);
    if (pixels.empty() || !velmora::shell::fixtures::save_png(rest[0], pixels, width, height)) {
      std::cerr << "velmora-e2e-x: cannot save the window's pixels to " << rest[0] << "\n";
      return 1;
    }
    return 0;
  }
  if (action == "click" && rest.size() == 3) {
    const auto number = [](const std::string& text) {
      char* end = nullptr;
      const long value = std::strtol(text.c_str(), &end, 10);
      return end != text.c_str() && *end == '\0' && value >= 0 && value < 100000
                 ? static_cast<int>(value)
                 : -1;
    };
    const int x_at = number(rest[0]);
    const int y_at = number(rest[1]);
    const int count = number(rest[2]);
    if (x_at < 0 || y_at < 0 || count < 1) {
      return usage();
    }
    x.click(*window, x_at, y_at, count);
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    return usage();
  }
  char* end = nullptr;
  const long pid = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || pid <= 0) {
    return usage();
  }
  try {
    return act(argv[1], static_cast<pid_t>(pid), argv[3], argv[4],
               std::vector<std::string>(argv + 5, argv + argc));
  } catch (const std::exception& error) {
    std::cerr << "velmora-e2e-x: " << error.what() << "\n";
    return 1;
  }
}
