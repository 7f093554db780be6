// A private Xvfb server for the window tests, and what the tests read from its windows.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_process.h"

namespace velmora::shell::fixtures {

// Starts Xvfb on a display number that the server picks itself, so that parallel tests never
// race for one; stops it at the end.
class VirtualDisplay {
 public:
  VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  ~VirtualDisplay();

  const std::string& name() const noexcept { return name_; }  // ":N"

 private:
  pid_t server_ = -1;
  std::string name_;
};

struct SizeHints {
  int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
};

struct Icon {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // row by row
};

class XClient {
 public:
  explicit XClient(const std::string& display);
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;
  ~XClient();

  // A top-level window of process `pid` titled `title`, waiting for it until `deadline`.
  std::optional<Window> find_window(pid_t pid, const std::string& title,
                                    Clock::time_point deadline);
  std::string title(Window window);
  std::string text_property(Window window, const char* atom);
  std::vector<std::string> class_hint(Window window);
  bool viewable(Window window);
  std::pair<int, int> size(Window window);
  struct Rectangle {
    int left = 0, top = 0, width = 0, height = 0;
  };
  // Where the window lies on the screen, and the screen itself.
  Rectangle on_screen(Window window);
  Rectangle screen();
  std::optional<SizeHints> size_hints(Window window);
  std::vector<Icon> icons(Window window);
  // The window's pixels as 0xRRGGBB, row by row.
  std::vector<std::uint32_t> pixels(Window window, int& width, int& height);
  // The pixels of a rectangle that lies inside the window, row by row.
  std::vector<std::uint32_t> pixels(Window window, int left, int top, int width, int height);
  // Asks the window to close, as a window manager's close button does.
  void request_close(Window window);
  // Gives the window the keyboard and types the keys (by keysym) as one chord.
  void press_chord(Window window, const std::vector<unsigned long>& keysyms);
  // Moves the pointer to (x, y) of the window and clicks its first button `count` times in a
  // row, as fast as a double-click is.
  void click(Window window, int x, int y, int count);

 private:
  Display* display_;
};

// Writes RGB pixels (0xRRGGBB) as a PNG file.
bool save_png(const std::string& path, const std::vector<std::uint32_t>& pixels, int width,
              int height);

}  // namespace velmora::shell::fixtures
