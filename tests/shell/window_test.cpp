// The shell in a real window on a private Xvfb server: the test program (window_app.cpp) plays
// a scenario in its page and reports what happened; this side looks at the window from the X
// server, closes it like a window manager would, and checks the exit code.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "app_process.h"
#include "json/value.h"
#include "json/writer.h"
#include "shell/window_icon.h"
#include "x_display.h"

namespace velmora::shell::fixtures {
namespace {

namespace fs = std::filesystem;
using json::Value;

// The environment sets this before the first test and clears it after the last one, so every test
// shares one virtual display.
VirtualDisplay* display = nullptr;

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { display = new VirtualDisplay(); }
  void TearDown() override {
    delete display;
    display = nullptr;
  }
};

// Registering at static initialisation hands the environment to googletest before `main` runs the
// tests.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// This must match the identifier in the test program's config. The window class and the web view's
// folders are named after it.
constexpr const char* kIdentifier = "com.velmora.scanner";

// One run of the test program with XDG folders of its own, where the desktop's default handler
// for https and mailto addresses writes each address it is given into `opened.txt`.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the X's in place, so afterwards `pattern` holds the created folder's
    // path.
    char pattern[] = "/tmp/velmora-shell-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* folder : {"data/applications", "cache", "config", "runtime"}) {
      fs::create_directories(root_ / folder);
    }
    // Owner-only access is what the XDG base directory rules ask of `XDG_RUNTIME_DIR`.
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    const fs::path opener = root_ / "opener.sh";
    // The script appends its first argument as one line to opened.txt, so each opened address adds
    // exactly one newline.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file().string()
                          << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    // The `%u` in Exec makes the launcher pass the address as the script's `$1`.
    std::ofstream(root_ / "data/applications/velmora-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Opener\nExec=" << opener.string()
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n";
    // This makes the entry above the default handler for both schemes in the run's own config
    // folder.
    std::ofstream(root_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=velmora-test-opener.desktop\n"
           "x-scheme-handler/mailto=velmora-test-opener.desktop\n";
  }

  void TearDown() override {
    // The process is ended before its folders are deleted.
    app_.reset();
    // Removal errors are ignored, so cleanup cannot fail a test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // `std::nullopt` removes a variable, as the no-display case shows. `WAYLAND_DISPLAY` is removed
  // and `GDK_BACKEND` is set so GTK uses the Xvfb display. The XDG folders point inside `root_`.
  std::map<std::string, std::optional<std::string>> environment() const {
    return {{"DISPLAY", display->name()},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"GDK_BACKEND", "x11"},
            {"NO_AT_BRIDGE", "1"},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_RUNTIME_DIR", (root_ / "runtime").string()}};
  }

  AppProcess& start(const std::string& scenario,
                    std::map<std::string, std::optional<std::string>> changes = {}) {
    // Changes add variables or replace defaults. For example, `{"DISPLAY", std::nullopt}` takes
    // the display away.
    auto variables = environment();
    for (auto& [name, value] : changes) {
      variables[name] = value;
    }
    // Assigning to `app_` destroys any earlier process object, which the looping tests rely on
    // when they start again.
    app_ = std::make_unique<AppProcess>(std::vector<std::string>{SHELL_WINDOW_APP, scenario},
                                        variables);
    return *app_;
  }

  // Each wait gets its own `kPatience` counted from the moment it starts.
  static Clock::time_point deadline() { return Clock::now() + kPatience; }

  // A missing report records a failure together with the program's stderr. It returns "", so the
  // caller's comparison fails instead of throwing.
  std::string report_of(const std::string& event) {
    std::optional<std::string> detail = app_->wait_for(event, deadline());
    EXPECT_TRUE(detail) << "no report " << event << "\nstderr:\n" << app_->error_output();
    return detail.value_or("");
  }

  // The window is looked up by the program's pid and its title. 0 means it was not found, and
  // callers assert on that.
  Window window_titled(const std::string& title) {
    std::optional<Window> window =
        XClient(display->name()).find_window(app_->pid(), title, deadline());
    EXPECT_TRUE(window) << "no window " << title;
    return window.value_or(0);
  }

  // This asks the window to close as a window manager would, then expects the program to exit with
  // 0.
  void close_and_expect_exit_zero(Window window) {
    XClient(display->name()).request_close(window);
    EXPECT_EQ(app_->wait_exit(deadline()), std::optional<int>(0)) << app_->error_output();
  }

  fs::path opened_file() const { return root_ / "opened.txt"; }

  // The page's report `event` is `expected`; the window then closes, and no report `never`
  // came in the whole run.
  void expect_results_then_close(const std::string& event, const json::Value& expected,
                                 const std::string& never, const std::string& why) {
    // The page's line is compared as text with the writer's output for `expected`, so both
    // formatting and key order must match.
    EXPECT_EQ(report_of(event), json::write(expected));
    close_and_expect_exit_zero(window_titled("Velmora Scanner"));
    // This runs after exit, so it covers every line the run produced.
    for (const std::string& line : app_->lines_seen()) {
      EXPECT_FALSE(line.starts_with(never)) << why << ": " << line;
    }
  }

  fs::path root_;
  std::unique_ptr<AppProcess> app_;
};

std::string json_text(const Value& value) {
  return json::write(value);
}

// The first page has rendered once the page's background colour shows in the window.
bool wait_for_page_colour(XClient& x, Window window, std::uint32_t colour,
                          std::vector<std::uint32_t>& pixels, int& width, int& height) {
  // This polls every 100 ms until `kPatience` has passed.
  const Clock::time_point until = Clock::now() + kPatience;
  while (Clock::now() < until) {
    pixels = x.pixels(window, width, height);
    if (!pixels.empty() &&
        pixels[static_cast<std::size_t>(height - 20) * width + width / 2] == colour) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST_F(WindowTest, ShowsTheFirstPageInAFixedWindowAndExitsWithZeroWhenClosed) {
  start("basic");
  EXPECT_EQ(report_of("rendered"), "\"velmora://localhost/index.html\"");
  const Window window = window_titled("Velmora Scanner");
  ASSERT_NE(window, 0u);

  XClient x(display->name());
  // Equal minimum and maximum size hints below are what keep the 1000 by 550 window fixed.
  EXPECT_EQ(x.size(window), std::make_pair(1000, 550));
  const std::optional<SizeHints> hints = x.size_hints(window);
  ASSERT_TRUE(hints) << "a fixed window has a minimum and a maximum size";
  EXPECT_EQ(std::vector({hints->min_width, hints->min_height, hints->max_width, hints->max_height}),
            std::vector({1000, 550, 1000, 550}));
  // WM_CLASS holds the identifier as the instance name and the same text with a capital first
  // letter as the class name.
  EXPECT_EQ(x.class_hint(window), std::vector<std::string>({kIdentifier, "Com.velmora.scanner"}));
  EXPECT_EQ(x.text_property(window, "WM_WINDOW_ROLE"), "main");

  const auto rgba = window_icon_rgba();
  std::vector<std::uint32_t> expected_icon;
  // Each RGBA quadruple is packed into one ARGB word, as _NET_WM_ICON stores it. For example,
  // bytes 10 20 30 ff become 0xff102030.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    expected_icon.push_back(std::uint32_t{rgba[i + 3]} << 24 | std::uint32_t{rgba[i]} << 16 |
                            std::uint32_t{rgba[i + 1]} << 8 | rgba[i + 2]);
  }
  bool icon_found = false;
  // The window may offer several icons, and one exact 256 by 256 match is enough.
  for (const Icon& icon : x.icons(window)) {
    icon_found =
        icon_found || (icon.width == 256 && icon.height == 256 && icon.argb == expected_icon);
  }
  EXPECT_TRUE(icon_found) << "the window icon is the built-in 256 by 256 picture";

  EXPECT_EQ(report_of("ready"), "null");
  std::vector<std::uint32_t> pixels;
  int width = 0;
  int height = 0;
  EXPECT_TRUE(wait_for_page_colour(x, window, 0x207860, pixels, width, height));
  // The screenshot is kept in the artifacts folder whatever the result.
  fs::create_directories(VELMORA_ARTIFACTS_DIR);
  EXPECT_TRUE(
      save_png(std::string(VELMORA_ARTIFACTS_DIR) + "/first-screen.png", pixels, width, height));

  close_and_expect_exit_zero(window);
  // A normal build writes no start-up probes to stderr.
  EXPECT_EQ(app_->error_output().find("startup-trace"), std::string::npos)
      << "only a build with VELMORA_STARTUP_TRACE writes start-up probes";
  EXPECT_TRUE(fs::is_directory(root_ / "cache" / kIdentifier)) << "the web view's cache folder";
  // The web view must use the identifier's folders rather than its default ones.
  EXPECT_FALSE(fs::exists(root_ / "data" / "webkitgtk"));
  EXPECT_FALSE(fs::exists(root_ / "cache" / "webkitgtk"));
}

// On a dark desktop the window is dark from its first frame: until the first page paints, the
// web view shows the theme's background, not a white page.
TEST_F(WindowTest, OnADarkThemeNoFrameBeforeTheFirstPageIsWhite) {
  start("basic", {{"GTK_THEME", "Adwaita:dark"}});
  const Window window = window_titled("Velmora Scanner");
  ASSERT_NE(window, 0u);
  XClient x(display->name());
  constexpr std::uint32_t kPageColour = 0x207860;
  int frames = 0;
  int white_frames = 0;
  std::vector<std::uint32_t> pixels;
  int width = 0;
  int height = 0;
  bool page_shown = false;
  // There is no sleep, so as many frames as possible are grabbed. Empty grabs are skipped and not
  // counted. The loop ends with the first frame showing the page colour, and that frame is also
  // checked for white.
  for (const Clock::time_point until = deadline(); !page_shown && Clock::now() < until;) {
    pixels = x.pixels(window, width, height);
    if (pixels.empty()) {
      continue;
    }
    ++frames;
    page_shown = pixels[static_cast<std::size_t>(height - 20) * width + width / 2] == kPageColour;
    const bool all_white = std::all_of(pixels.begin(), pixels.end(),
                                       [](std::uint32_t pixel) { return pixel == 0xffffff; });
    white_frames += all_white ? 1 : 0;
  }
  ASSERT_TRUE(page_shown) << "the first page never showed";
  // A single all-white frame before the page appears fails the test.
  EXPECT_EQ(white_frames, 0) << "white frames among the " << frames << " before the page";
  close_and_expect_exit_zero(window);
}

TEST_F(WindowTest, CommandsAnswerThroughTheBridgeOnTheMainThreadAndFromWorkers) {
  start("bridge");
  const std::string origin = "velmora://localhost";
  // This builds the expected result of fetching one served file. The "page" key is left out only
  // for a PNG with a null page, so "favicon" expects just origin, policy, status and type.
  const auto served = [&](const char* type, Value page) {
    Value answer =
        Value::object({{"origin", origin}, {"policy", nullptr}, {"status", 200}, {"type", type}});
    if (!page.is_null() || std::string(type) != "image/png") {
      answer.as_object()["page"] = std::move(page);
    }
    return answer;
  };
  const Value expected = Value::object({
      {"package", Value::object({{"resolved", Value::object({{"name", "Velmora Scanner"},
                                                             {"version", "1.0.0"}})}})},
      {"echo", Value::object({{"resolved",
                               Value::object({{"list", json::Array{1, -2, 1.5, "x", nullptr, true}},
                                              {"text", "ü \"q\" \\ \n ✓"}})}})},
      {"no_args", Value::object({{"resolved", nullptr}})},
      {"fail", Value::object({{"rejected", "fixture failure"}})},
      {"worker",
       Value::object({{"resolved", Value::object({{"on_worker", true}, {"value", 42}})}})},
      {"worker_fail", Value::object({{"rejected", "worker failure"}})},
      {"many_in_order", true},
      {"background",
       Value::object({{"resolved", Value::object({{"after_setup", true}, {"on_worker", true}})}})},
      {"open_refused", Value::object({{"rejected",
                                       "refused to open ftp://files.example.org/a: the address is "
                                       "not one the pages may open"}})},
      {"open_https", Value::object({{"resolved", nullptr}})},
      {"open_mailto", Value::object({{"resolved", nullptr}})},
      {"favicon", served("image/png", nullptr)},
      {"logo", served("image/svg+xml", "<svg")},
      {"login", served("text/html", "fixture login page")},
      {"sub", served("text/html", "fixture sub folder page")},
      {"first", served("text/html", "Fixture first screen")},
      {"version", served("application/json", "\"fixture\"")},
  });
  // The page reports all of its results as one JSON value.
  EXPECT_EQ(report_of("bridge-results"), json_text(expected));
  close_and_expect_exit_zero(window_titled("Velmora Scanner"));

  // The launched handler runs on its own; wait for what it writes.
  std::string opened;
  // The handler runs as a separate process after launch, so the file is reread every 100 ms until
  // it holds two lines, one per address.
  for (const Clock::time_point until = deadline(); Clock::now() < until;) {
    std::ifstream in(opened_file());
    opened.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (std::count(opened.begin(), opened.end(), '\n') >= 2) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The addresses appear in the order the page opened them.
  EXPECT_EQ(opened, "https://shop.example.org/warenkorb/?force_sid=s1\nmailto:help@example.org\n");
  EXPECT_TRUE(fs::is_directory(root_ / "data" / kIdentifier)) << "the web view's storage folder";
}

TEST_F(WindowTest, AReplyForAReloadedPageIsDroppedWithAWarningInItsConsole) {
  start("reload");
  const std::string warning = report_of("console-warn");
  // The detail is a JSON string, so the quotes are part of the match. Any callback number is
  // accepted.
  EXPECT_TRUE(std::regex_match(
      warning, std::regex(R"("velmora: no callback [0-9]+ for a reply; the page was probably )"
                          R"(reloaded while a command was running")")))
      << warning;
  EXPECT_EQ(report_of("reloaded"), "null");
  // The page asks the shell to close its window.
  EXPECT_EQ(app_->wait_exit(deadline()), std::optional<int>(0)) << app_->error_output();
  // The stale reply must never reach the reloaded page's code, and no page error may occur.
  for (const std::string& line : app_->lines_seen()) {
    EXPECT_FALSE(line.starts_with("stale-reply-arrived")) << line;
    EXPECT_FALSE(line.starts_with("page-error")) << line;
  }
}

TEST_F(WindowTest, AQuestionBoxLeavesTheWindowRunningAndAnswersWithItsButton) {
  struct Answer {
    const char* how;
    bool close_the_box;
    const char* answer;
  };
  // Each case starts a fresh program. Alt+Y presses Yes and gives true. Closing the box gives
  // false.
  for (const Answer& expected : {Answer{"the Yes button by its mnemonic", false, "true"},
                                 Answer{"closing the box", true, "false"}}) {
    SCOPED_TRACE(expected.how);
    start("dialog");
    const Window box = window_titled("Fixture question");
    // "asked" arrives while the box is open, which shows the main page keeps running.
    EXPECT_EQ(report_of("asked"), R"({"still":"running"})");
    XClient x(display->name());
    if (expected.close_the_box) {
      x.request_close(box);
    } else {
      x.press_chord(box, {XK_Alt_L, XK_y});
    }
    EXPECT_EQ(report_of("answer"), expected.answer);
    close_and_expect_exit_zero(window_titled("Velmora Scanner"));
  }
}

TEST_F(WindowTest, AQuestionWithTheLongestNotesFitsTheScreenAndIsAnsweredByKeys) {
  struct Answer {
    const char* how;
    std::vector<unsigned long> keys;
    const char* answer;
  };
  for (const Answer& expected : {Answer{"Yes by its mnemonic", {XK_Alt_L, XK_y}, "true"},
                                 Answer{"Escape", {XK_Escape}, "false"}}) {
    SCOPED_TRACE(expected.how);
    start("long-question");
    const Window box = window_titled("Fixture question");
    EXPECT_EQ(report_of("asked"), R"({"still":"running"})");
    XClient x(display->name());
    // The box may still be settling its size; it is measured once it is shown.
    const auto settled = Clock::now() + std::chrono::seconds(2);
    while (!x.viewable(box) && Clock::now() < settled) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The box must lie fully on the screen and be at most two thirds of the screen's height. With
    // integer division, a screen 768 high allows 512.
    const XClient::Rectangle shown = x.on_screen(box);
    const XClient::Rectangle screen = x.screen();
    EXPECT_GE(shown.left, 0);
    EXPECT_GE(shown.top, 0);
    EXPECT_LE(shown.left + shown.width, screen.width);
    EXPECT_LE(shown.top + shown.height, screen.height);
    EXPECT_LE(shown.height, screen.height * 2 / 3);
    // The buttons are the box's bottom row, so on the screen with it.
    x.press_chord(box, expected.keys);
    EXPECT_EQ(report_of("answer"), expected.answer);
    close_and_expect_exit_zero(window_titled("Velmora Scanner"));
  }
}

TEST_F(WindowTest, AValueTheReaderRefusesIsRejectedOnceWithTheReadersMessage) {
  start("unreadable");
  const Value expected = Value::object({
      {"surrogate",
       Value::object({{"rejected", "unexpected end of hex escape at line 1 column 16"}})},
      {"deep", Value::object({{"rejected", "recursion limit exceeded at line 1 column 136"}})},
      {"name",
       Value::object({{"rejected", "lone leading surrogate in hex escape at line 1 column 7"}})},
      {"open", Value::object({{"rejected", "unexpected end of hex escape at line 1 column 26"}})},
      {"cyclic", Value::object({{"rejected", "TypeError"}})},
      {"after", Value::object({{"resolved", Value::object({{"still", "answered"}})}})},
  });
  // One reply per call: a "console-warn" line would mean a call was answered twice.
  expect_results_then_close("unreadable-results", expected, "console-warn", "a second answer");
}

TEST_F(WindowTest, OnlyTheProgramsOriginIsServedAndOnlyItsOwnPageIsHeard) {
  start("origin");
  const Value expected = Value::object({
      {"velmora://evil.example/index.html", "failed"},
      {"velmora://LOCALHOST/index.html", 200},  // the same origin for WebKit
      {"velmora://localhost:8080/index.html", "failed"},
      {"velmora://localhost./index.html", "failed"},
      {"own", Value::object({{"resolved", Value::object({{"after", "forged"}})}})},
      {"bare",
       Value::object({{"answered", Value::object({{"resolved", Value::object({{"at", "bare"}})}})},
                      {"href", "velmora://localhost"}})},
  });
  // Any line starting with "forged" would mean a message from outside the bridge was reported.
  expect_results_then_close("origin-results", expected, "forged",
                            "a message from outside the bridge was heard");
}

TEST_F(WindowTest, APrototypeTrapSeesNoMessageAndAForgedTokenIsNotHeard) {
  start("trap");
  const Value expected = Value::object({
      {"invoke", Value::object({{"resolved", Value::object({{"trapped", "no"}})}})},
      {"open", Value::object({{"rejected",
                               "refused to open ftp://files.example.org/a: the address is not one "
                               "the pages may open"}})},
      {"seen", 0},
      {"after", Value::object({{"resolved", Value::object({{"after", "forged"}})}})},
  });
  expect_results_then_close("trap-results", expected, "forged",
                            "a message from outside the bridge was heard");
}

TEST_F(WindowTest, ACallOverTheSizeLimitIsRejectedOnceAndTheWindowGoesOn) {
  start("oversize");
  // All three calls over the limit share this one rejection, while a call exactly at 4194304
  // resolves.
  const Value over =
      Value::object({{"rejected", "the values of the call are larger than 4194304 characters"}});
  const Value expected = Value::object({
      {"at_limit", Value::object({{"resolved", 4194304}})},
      {"over_limit", over},
      {"far_over", over},
      {"open_over", over},
      {"after", Value::object({{"resolved", Value::object({{"still", "answered"}})}})},
  });
  expect_results_then_close("oversize-results", expected, "console-warn", "a second answer");
}

TEST_F(WindowTest, TheBridgeFollowsTheDocumentThroughAnAddressInAnotherCase) {
  start("recase");
  const Value expected = Value::object({
      {"href", "velmora://LOCALHOST/scan"},
      {"released", Value::object({{"resolved", nullptr}})},
      {"in_flight", Value::object({{"resolved", "late"}})},
      {"after", Value::object({{"resolved", Value::object({{"after", "push"}})}})},
  });
  EXPECT_EQ(report_of("recase-results"), json_text(expected));
  const Value landed = Value::object({
      {"answered", Value::object({{"resolved", Value::object({{"at", "login"}})}})},
      {"href", "velmora://localhost/landed"},
  });
  EXPECT_EQ(report_of("landed"), json_text(landed));
  // The page ends the program itself, and the test only waits for exit 0.
  EXPECT_EQ(app_->wait_exit(deadline()), std::optional<int>(0)) << app_->error_output();
}

TEST_F(WindowTest, TheNavigationPolicyGoesByTheAddressAskedFor) {
  start("navigation");
  const Value expected = Value::object({
      {"data", "refused"},
      {"own", "fixture sub folder page"},
      {"recased", "fixture sub folder page"},
      {"other", "refused"},
  });
  EXPECT_EQ(report_of("navigation-results"), json_text(expected));
  close_and_expect_exit_zero(window_titled("Velmora Scanner"));
}

// The processes below `root` (the web view's helpers may sit inside a sandbox) named `name`.
std::vector<pid_t> descendants_named(pid_t root, const std::string& name) {
  // Every process in /proc is recorded with its parent and its name from `stat`.
  std::map<pid_t, std::pair<pid_t, std::string>> processes;  // pid: parent, name
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string pid_text = entry.path().filename().string();
    // Entries that are not all digits, such as "self", are not processes.
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Processes that vanished or whose `stat` cannot be read are skipped.
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
      continue;
    }
    // "pid (name) state ppid ...": the name may hold blanks and brackets.
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    processes[std::stoi(pid_text)] = {parent, line.substr(open + 1, close - open - 1)};
  }
  std::vector<pid_t> found;
  // Each process's ancestry is walked upward and counted if `root` appears at any depth. The walk
  // stops at pid 1 or at a parent missing from the map, and `root` itself is never included.
  for (const auto& [pid, about] : processes) {
    for (pid_t above = about.first; above > 1;
         above = processes.contains(above) ? processes[above].first : 0) {
      if (above == root) {
        if (about.second == name) {
          found.push_back(pid);
        }
        break;
      }
    }
  }
  return found;
}

// The kernel shortens a process name to 15 bytes.
constexpr const char* kWebProcess = "WebKitWebProces";

// Every web helper below the app is killed with SIGKILL, giving it no chance to clean up. The name
// compared is the 15-byte kernel name.
void kill_web_processes(pid_t app) {
  const std::vector<pid_t> web = descendants_named(app, kWebProcess);
  // A failed ASSERT here returns only from this helper, so the test goes on.
  ASSERT_FALSE(web.empty()) << "no web process below " << app;
  for (const pid_t pid : web) {
    kill(pid, SIGKILL);
  }
}

TEST_F(WindowTest, AKilledWebProcessGivesTheFirstPageAgainAndOneThatKeepsDyingTheErrorPage) {
  AppProcess& app = start("crash");
  EXPECT_EQ(report_of("rendered"), "\"velmora://localhost/index.html\"");
  EXPECT_EQ(report_of("holding"), "null");
  const Window window = window_titled("Velmora Scanner");
  // Each of the first two kills must give a fresh first page. The call held by the dead page is
  // answered into the new one and warns there.
  for (int restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE(restart);
    kill_web_processes(app.pid());
    // A fresh page with a working bridge; the call held by the dead page is answered into it
    // and finds no callback there.
    EXPECT_EQ(report_of("rendered"), "\"velmora://localhost/index.html\"");
    EXPECT_TRUE(std::regex_match(report_of("console-warn"),
                                 std::regex(R"("velmora: no callback [0-9]+ for a reply.*")")));
    EXPECT_EQ(report_of("holding"), "null");
  }
  // The third end within a minute: the error page, and no more restarts.
  kill_web_processes(app.pid());
  // The third kill within a minute must show the error page instead of a fourth first page.
  XClient x(display->name());
  std::vector<std::uint32_t> pixels;
  int width = 0;
  int height = 0;
  // Dark text in the middle of a plain light page, where the fixture page was green.
  const auto error_page_shown = [&] {
    const auto at = [&](int left, int top) {
      return pixels[static_cast<std::size_t>(top) * width + left];
    };
    // The pixel that showed the page colour must now be white.
    if (pixels.empty() || at(width / 2, height - 20) != 0xffffff) {
      return false;
    }
    // The middle third of the rows is searched for a dark pixel.
    for (int top = height / 3; top < 2 * height / 3; ++top) {
      for (int left = 0; left < width; ++left) {
        const std::uint32_t p = at(left, top);
        // A pixel counts as dark when its channels sum below 192. For example, 0x303030 sums to
        // 144.
        if ((p >> 16U & 0xffU) + (p >> 8U & 0xffU) + (p & 0xffU) < 3 * 0x40) {
          return true;
        }
      }
    }
    return false;
  };
  bool shown = false;
  // The test sleeps before each grab and stops as soon as the error page shows or the time runs
  // out.
  for (const Clock::time_point until = deadline(); !shown && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pixels = x.pixels(window, width, height);
    shown = error_page_shown();
  }
  EXPECT_TRUE(shown) << "the error page: dark text on a light page";
  fs::create_directories(VELMORA_ARTIFACTS_DIR);
  // The screenshot is kept for inspection, and its result is not checked.
  save_png(std::string(VELMORA_ARTIFACTS_DIR) + "/error-page.png", pixels, width, height);
  close_and_expect_exit_zero(window);
  EXPECT_NE(app.error_output().find("the web process ended 3 times within a minute; showing the "
                                    "error page\n"),
            std::string::npos)
      << app.error_output();
  int rendered = 0;
  for (const std::string& line : app.lines_seen()) {
    rendered += line.starts_with("rendered") ? 1 : 0;
    EXPECT_FALSE(line.starts_with("stale-reply-arrived")) << line;
  }
  // There must be the first render plus two restarts, and nothing after the error page.
  EXPECT_EQ(rendered, 3);
}

// Each case names a scenario, the environment changes to apply and the sentence expected after the
// program's prefix.
struct FailedStart {
  const char* name;
  const char* scenario;
  std::map<std::string, std::optional<std::string>> changes;
  const char* message;
};

TEST_F(WindowTest, AFailedStartUpEndsTheProgramWith101AndOneSentence) {
  const FailedStart cases[] = {
      {"no display", "basic", {{"DISPLAY", std::nullopt}}, "cannot open the display"},
      {"setup hook fails", "fail-setup", {}, "the setup hook failed: fixture setup failure"},
  };
  for (const FailedStart& failed : cases) {
    SCOPED_TRACE(failed.name);
    start(failed.scenario, failed.changes);
    // 101 is the code the test program's `main` returns when running fails.
    EXPECT_EQ(app_->wait_exit(deadline()), std::optional<int>(101));
    const std::string line =
        std::string("shell_window_app: running the application failed: ") + failed.message + "\n";
    // Exactly one full sentence with the prefix must appear in stderr.
    EXPECT_NE(app_->error_output().find(line), std::string::npos) << app_->error_output();
  }
}

}  // namespace
}  // namespace velmora::shell::fixtures
