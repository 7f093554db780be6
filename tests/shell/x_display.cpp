/*
 * Starts a private Xvfb server and drives its windows for the shell tests. VirtualDisplay spawns
 * Xvfb, reads the display number it chose from a pipe, and kills and reaps the server when
 * destroyed. An XClient is then opened on that name. It finds a window by its _NET_WM_PID and
 * _NET_WM_NAME properties, reads properties, geometry and pixels, and fakes keys and clicks
 * through XTest. Creating an XClient installs a process-wide X error handler, so a BadWindow error
 * is ignored while any other X error aborts the process. save_png writes the pixels that pixels
 * returns.
 */
#include "x_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <tuple>

extern char** environ;

namespace velmora::shell::fixtures {

VirtualDisplay::VirtualDisplay() {
  int fds[2];
  // O_CLOEXEC stops both pipe ends from leaking into Xvfb. The dup2 onto fd 3 makes a copy without
  // that flag, so only fd 3 survives the exec.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 3 must match the "-displayfd 3" argument below.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "/usr/bin/Xvfb";
  // "-noreset" keeps the server from resetting when its last client disconnects, so windows
  // survive between XClient connections.
  std::vector<std::string> args = {program,        "-displayfd", "3",   "-screen", "0",
                                   "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
  std::vector<char*> argv;
  for (std::string& arg : args) {
    // posix_spawn needs mutable char pointers, and these point into args, so args must outlive the
    // spawn call.
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const int spawned =
      posix_spawn(&server_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, read returns 0 as soon as Xvfb exits or closes fd 3. The
  // loop then ends instead of waiting out kPatience.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start Xvfb: " + std::string(std::strerror(spawned)));
  }
  // Xvfb writes its display number once it accepts clients.
  std::string number;
  const Clock::time_point deadline = Clock::now() + kPatience;
  char c = 0;
  while (Clock::now() < deadline) {
    pollfd fd{fds[0], POLLIN, 0};
    // A poll timeout of one second only re-checks the deadline. Reading continues until kPatience
    // has passed overall.
    if (poll(&fd, 1, 1000) <= 0) {
      continue;
    }
    // The number is read one byte at a time up to the newline. For example, "42\n" gives name_
    // ":42". EOF or a read error also stops the loop with whatever digits have arrived.
    if (read(fds[0], &c, 1) != 1 || c == '\n') {
      break;
    }
    number += c;
  }
  close(fds[0]);
  // The number is still empty after a timeout, or when Xvfb exited before writing.
  if (number.empty()) {
    throw std::runtime_error("Xvfb did not start");
  }
  name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
  // server_ stays -1 unless the spawn succeeded. waitpid reaps the child so that no zombie
  // remains.
  if (server_ > 0) {
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
}

namespace {

// A window listed by the tree can be gone by the time its properties are read (the program of
// an earlier run closing its windows); Xlib's default handler would end this process for that.
// Any other error still ends it, as the default handler does.
int ignore_vanished_windows(Display* display, XErrorEvent* error) {
  // Xlib ignores the handler's return value, so returning simply drops the error.
  if (error->error_code == BadWindow) {
    return 0;
  }
  char text[256] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "X error: %s (request %d)\n", text, error->request_code);
  std::abort();
}

}  // namespace

XClient::XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (display_ == nullptr) {
    throw std::runtime_error("cannot open display " + display);
  }
  // XSetErrorHandler is global to the process, so this handler also covers every other Xlib
  // connection the test opens.
  XSetErrorHandler(ignore_vanished_windows);
}

XClient::~XClient() {
  XCloseDisplay(display_);
}

namespace {

// Lets unique_ptr release buffers that Xlib allocated, which must go back through XFree.
struct XFreeDeleter {
  void operator()(void* data) const noexcept {
    if (data != nullptr) {
      XFree(data);
    }
  }
};

// A property's items (of 8, 16 or 32 bits; 32-bit items come as longs).
template <class Item>
std::vector<Item> property(Display* display, Window window, const char* name, Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // With only_if_exists False, the atom is created if the server does not know it yet, so the
  // lookup never yields None.
  const Atom atom = XInternAtom(display, name, False);
  // The length is counted in 32-bit units, so one request asks for up to 64 MiB. A failed request
  // or an absent property gives an empty vector.
  if (XGetWindowProperty(display, window, atom, 0, 1L << 24, False, type, &actual_type, &format,
                         &count, &after, &data) != Success ||
      data == nullptr) {
    return {};
  }
  std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
  // Item must fit the property's format: char for 8-bit data, long for 32-bit data. count is a
  // number of items, not bytes.
  const Item* items = reinterpret_cast<const Item*>(data);
  return std::vector<Item>(items, items + count);
}

}  // namespace

std::optional<Window> XClient::find_window(pid_t pid, const std::string& title,
                                           Clock::time_point deadline) {
  // Polls the window tree: the test program reports when its page has rendered, and the
  // window exists by then, so this returns on the first pass unless something is wrong.
  while (Clock::now() < deadline) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only the root's direct children are searched, so a window nested under another top-level
    // window is not found.
    XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
    std::unique_ptr<Window, XFreeDeleter> owned(children);
    for (unsigned int i = 0; i < count; ++i) {
      const auto pids = property<long>(display_, children[i], "_NET_WM_PID", XA_CARDINAL);
      // The && operator short-circuits, so the title and map state are fetched only for windows of
      // the wanted process.
      if (!pids.empty() && pids[0] == pid && this->title(children[i]) == title &&
          viewable(children[i])) {
        return children[i];
      }
    }
    // Waits 100 ms between passes until the deadline, then returns nullopt.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

std::string XClient::title(Window window) {
  const auto utf8 =
      property<char>(display_, window, "_NET_WM_NAME", XInternAtom(display_, "UTF8_STRING", False));
  return std::string(utf8.begin(), utf8.end());
}

std::string XClient::text_property(Window window, const char* atom) {
  // Requests the property as type STRING (Latin-1); an absent property yields "".
  const auto text = property<char>(display_, window, atom, XA_STRING);
  return std::string(text.begin(), text.end());
}

std::vector<std::string> XClient::class_hint(Window window) {
  XClassHint hint{};
  // XGetClassHint returns 0 on failure. On success the result is {res_name, res_class}, copied
  // before the Xlib strings are freed.
  if (XGetClassHint(display_, window, &hint) == 0) {
    return {};
  }
  std::vector<std::string> out = {hint.res_name, hint.res_class};
  XFree(hint.res_name);
  XFree(hint.res_class);
  return out;
}

bool XClient::viewable(Window window) {
  XWindowAttributes attributes{};
  // IsViewable means the window and all of its ancestors are mapped, which is stricter than
  // IsUnviewable.
  return XGetWindowAttributes(display_, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

std::pair<int, int> XClient::size(Window window) {
  XWindowAttributes attributes{};
  // The status is ignored; if the call fails, the zeroed attributes give {0, 0}.
  XGetWindowAttributes(display_, window, &attributes);
  return {attributes.width, attributes.height};
}

XClient::Rectangle XClient::on_screen(Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window, &attributes);
  int left = 0;
  int top = 0;
  Window child = 0;
  // Maps the window's origin (0, 0) to root coordinates. Width and height come from the attributes
  // and exclude the border.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &left, &top, &child);
  return {left, top, attributes.width, attributes.height};
}

XClient::Rectangle XClient::screen() {
  // On a VirtualDisplay this is 1280x1024, the size passed to Xvfb.
  return {0, 0, DisplayWidth(display_, DefaultScreen(display_)),
          DisplayHeight(display_, DefaultScreen(display_))};
}

std::optional<SizeHints> XClient::size_hints(Window window) {
  XSizeHints hints{};
  long supplied = 0;
  // Both limits must be present. Hints that carry only a minimum or only a maximum give nullopt.
  if (XGetWMNormalHints(display_, window, &hints, &supplied) == 0 ||
      (hints.flags & (PMinSize | PMaxSize)) != (PMinSize | PMaxSize)) {
    return std::nullopt;
  }
  return SizeHints{hints.min_width, hints.min_height, hints.max_width, hints.max_height};
}

std::vector<Icon> XClient::icons(Window window) {
  const auto data = property<long>(display_, window, "_NET_WM_ICON", XA_CARDINAL);
  std::vector<Icon> out;
  // _NET_WM_ICON repeats the pattern width, height, then width*height pixels. For example, {2, 1,
  // a, b, 16, 16, ...} yields a 2x1 icon {a, b}, and the next icon starts at index 4.
  for (std::size_t at = 0; at + 2 <= data.size();) {
    Icon icon{static_cast<int>(data[at]), static_cast<int>(data[at + 1]), {}};
    const std::size_t count = static_cast<std::size_t>(icon.width) * icon.height;
    at += 2;
    // A truncated last icon ends the scan; the icons before it are kept.
    if (at + count > data.size()) {
      break;
    }
    for (std::size_t i = 0; i < count; ++i) {
      // Each long carries one 32-bit ARGB value.
      icon.argb.push_back(static_cast<std::uint32_t>(data[at + i]));
    }
    at += count;
    out.push_back(std::move(icon));
  }
  return out;
}

std::vector<std::uint32_t> XClient::pixels(Window window, int& width, int& height) {
  std::tie(width, height) = size(window);
  return pixels(window, 0, 0, width, height);
}

std::vector<std::uint32_t> XClient::pixels(Window window, int left, int top, int width,
                                           int height) {
  // An empty area returns nothing without sending XGetImage.
  if (width <= 0 || height <= 0) {
    return {};
  }
  XImage* image = XGetImage(display_, window, left, top, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    return {};
  }
  std::vector<std::uint32_t> out;
  out.reserve(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The mask keeps only the 24 RGB bits of the pixel value.
      out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff);
    }
  }
  XDestroyImage(image);
  return out;
}

void XClient::request_close(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // WM_DELETE_WINDOW in the WM_PROTOCOLS message is the standard request for a client to close its
  // window; data.l[1] carries the timestamp.
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the event goes to the client that created the window.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

void XClient::press_chord(Window window, const std::vector<unsigned long>& keysyms) {
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  // The sync makes the focus change reach the server before the fake keys are sent.
  XSync(display_, False);
  // Keys are pressed in order and released in reverse. For example, {Control_L, s} gives Ctrl
  // down, s down, s up, Ctrl up.
  for (const unsigned long keysym : keysyms) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), True, CurrentTime);
  }
  for (auto keysym = keysyms.rbegin(); keysym != keysyms.rend(); ++keysym) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *keysym), False, CurrentTime);
  }
  XFlush(display_);
}

void XClient::click(Window window, int x, int y, int count) {
  int root_x = 0;
  int root_y = 0;
  Window child = 0;
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &root_x, &root_y,
                        &child);
  // Screen -1 means the pointer's current screen. The press and release pairs then follow with no
  // delay between them, so count 2 reads as a double-click.
  XTestFakeMotionEvent(display_, -1, root_x, root_y, CurrentTime);
  for (int press = 0; press < count; ++press) {
    XTestFakeButtonEvent(display_, Button1, True, CurrentTime);
    XTestFakeButtonEvent(display_, Button1, False, CurrentTime);
  }
  XFlush(display_);
}

bool save_png(const std::string& path, const std::vector<std::uint32_t>& pixels, int width,
              int height) {
  std::vector<guchar> rgb;
  rgb.reserve(pixels.size() * 3);
  for (const std::uint32_t pixel : pixels) {
    rgb.push_back(static_cast<guchar>(pixel >> 16));
    rgb.push_back(static_cast<guchar>(pixel >> 8));
    rgb.push_back(static_cast<guchar>(pixel));
  }
  // The pixbuf borrows rgb without copying it (there is no destroy function), so rgb must outlive
  // it. Each row is width*3 bytes, which assumes pixels holds width*height values.
  GdkPixbuf* image = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width,
                                              height, width * 3, nullptr, nullptr);
  const bool saved = gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr) != FALSE;
  g_object_unref(image);
  return saved;
}

}  // namespace velmora::shell::fixtures
