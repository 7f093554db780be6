// A program built on the shell as the product's start-up builds on it, with commands of its own
// that the test pages call. The first argument names the scenario that the pages play; each
// event the pages report is written to standard output as one line: the event, a blank, JSON.
//
//   shell_window_app <scenario>   (basic, bridge, reload, dialog, long-question, unreadable,
//                                  origin, fail-setup)
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "contract/invocation.h"
#include "contract/open_url_pattern.h"
#include "contract/package_info.h"
#include "fixture_pages.h"
#include "json/writer.h"
#include "runtime/thread_pool.h"
#include "shell/application.h"
#include "shell/window_icon.h"
#include "support/text.h"

namespace {

using velmora::Expected;
using velmora::contract::Invocation;
using velmora::json::Value;
namespace shell = velmora::shell;

// What the commands share. `held` and `waiting_for_background` are touched on the main thread
// and by the background hook, under the lock.
struct Fixture {
  // The fixture keeps a reference to the pool, so the pool must outlive it. `main` declares the
  // pool first, so the pool is destroyed after the fixture.
  Fixture(std::string name, velmora::runtime::ThreadPool& workers)
      : scenario(std::move(name)), pool(workers) {}
  std::string scenario;
  velmora::runtime::ThreadPool& pool;
  // This is captured when the fixture is built in `main`. Worker lambdas compare their own thread
  // id against it to report `on_worker`.
  std::thread::id main_thread = std::this_thread::get_id();
  std::mutex mutex;
  // The setup hook sets this under the lock. The background hook copies it into
  // `background_after_setup`, which records whether setup ran before that hook.
  bool setup_done = false;
  // This stays empty until the background hook stores the shell handle. The "background", "ask"
  // and "close" commands read it under the lock.
  std::optional<shell::ShellHandle> handle;
  bool background_on_worker = false;
  bool background_after_setup = false;
  // "background" calls that arrive before the handle is set wait here. The background hook answers
  // them all at once when it runs.
  std::vector<Invocation> waiting_for_background;
  // "hold" stores a call here without answering it. "release" takes it out and answers it later.
  std::optional<Invocation> held;
};

// This builds the answer to "background". It reports whether the background hook ran on a thread
// other than the main one and whether setup had finished by then.
Value background_answer(const Fixture& fixture) {
  return Value::object({{"after_setup", fixture.background_after_setup},
                        {"on_worker", fixture.background_on_worker}});
}

// Runs `work` with the invocation on a worker thread.
template <class Work>
void on_worker(Fixture& fixture, Invocation invocation, Work work) {
  // The lambda captures only a pointer and a copy of `work`, so it stays copyable even if
  // `Invocation` cannot be copied.
  auto shared = std::make_shared<Invocation>(std::move(invocation));
  // The task moves the invocation out of the shared object, so it hands a usable invocation to
  // `work` only on its first run.
  fixture.pool.post([shared, work] { work(std::move(*shared)); });
}

// A missing or non-string "text" argument gives an empty string, so "fail" with no text rejects
// with "".
std::string text_argument(const Invocation& invocation) {
  const Value* text = invocation.arguments.find("text");
  return text != nullptr && text->is_string() ? text->as_string() : "";
}

// A question as long as an update offer with the most notes it shows: 10,000 characters of short
// lines and long ones, in part beyond ASCII.
std::string long_question() {
  // This header comes before the notes and is not part of the 10,000 counted characters.
  std::string text =
      "Velmora Scanner 2.0.0 is now available -- you have 1.0.0.\n\nWould you like to install it "
      "now?\n\nRelease Notes:\n";
  // Each element of these UTF-32 pieces is one character, so the count below is of characters, not
  // UTF-8 bytes.
  const std::u32string_view pieces[] = {U"Fix\n", U"Übergröße für Käufe ✓ ", U"- line\n",
                                        U"Ein langer Absatz ohne Umbruch, der weiterläuft "};
  // The pieces cycle until exactly 10,000 characters are added, cutting the last piece short. One
  // cycle is 4+22+7+48 = 81 characters. 123 cycles give 9,963, then "Fix\n", the second piece and
  // "- line\n" reach 9,996, and the first 4 characters "Ein " of the long piece end it at 10,000.
  std::size_t characters = 0;
  for (std::size_t i = 0; characters < 10000; ++i) {
    for (const char32_t c : pieces[i % std::size(pieces)]) {
      if (characters == 10000) {
        break;
      }
      velmora::append_utf8(text, c);
      ++characters;
    }
  }
  return text;
}

// This dispatches on the command name. Most branches answer the reply at once. "hold" and an early
// "background" keep the invocation. The worker commands and "ask" answer later from the pool.
void handle(Fixture& fixture, Invocation invocation) {
  const std::string& command = invocation.command;
  if (command == "scenario") {
    // Answering with the scenario name lets the page decide what to play.
    std::move(invocation.reply).resolve(fixture.scenario);
  } else if (command == "report") {
    const Value* event = invocation.arguments.find("event");
    const Value* detail = invocation.arguments.find("detail");
    // This writes one line in the form "event JSON", with "?" for a missing or non-string event.
    // `std::endl` flushes, so the test reading the output sees each line as it happens.
    std::cout << (event != nullptr && event->is_string() ? event->as_string() : "?") << ' '
              << velmora::json::write(detail != nullptr ? *detail : Value()) << std::endl;
    std::move(invocation.reply).resolve(nullptr);
  } else if (command == "package") {
    // This reads the package information the setup hook stores in the shared state. Until it is
    // stored the command rejects.
    const auto* info = invocation.shared_state.get().try_get<velmora::contract::AppPackageInfo>();
    if (info == nullptr) {
      std::move(invocation.reply).reject("the package information is not stored yet");
      return;
    }
    std::move(invocation.reply)
        .resolve(Value::object({{"name", info->name}, {"version", info->version.to_string()}}));
  } else if (command == "echo") {
    // A copy of the arguments is sent back unchanged as the result.
    Value arguments = invocation.arguments;
    std::move(invocation.reply).resolve(std::move(arguments));
  } else if (command == "fail") {
    std::move(invocation.reply).reject(text_argument(invocation));
  } else if (command == "worker") {
    // The worker captures the fixture by reference. That holds up because the fixture lives in
    // `main` until `run` returns.
    on_worker(fixture, std::move(invocation), [&fixture](Invocation call) {
      const Value* value = call.arguments.find("value");
      // This is true when the lambda runs on a pool thread rather than the thread that built the
      // fixture. The bridge test expects true.
      const bool worker = std::this_thread::get_id() != fixture.main_thread;
      std::move(call.reply)
          .resolve(Value::object(
              {{"on_worker", worker}, {"value", value != nullptr ? *value : Value()}}));
    });
  } else if (command == "worker_fail") {
    on_worker(fixture, std::move(invocation),
              [](Invocation call) { std::move(call.reply).reject(text_argument(call)); });
  } else if (command == "background") {
    // The check and the parking happen under one lock. The background hook sets the handle and
    // swaps out the list under the same lock, so a call either sees the handle or is parked in
    // time to be answered.
    const std::lock_guard lock(fixture.mutex);
    if (fixture.handle) {
      std::move(invocation.reply).resolve(background_answer(fixture));
    } else {
      fixture.waiting_for_background.push_back(std::move(invocation));
    }
  } else if (command == "hold") {
    // The call is kept unanswered until "release".
    fixture.held.emplace(std::move(invocation));
  } else if (command == "release") {
    // The held call's page has been reloaded: its reply must find no callback there.
    auto held = std::make_shared<std::optional<Invocation>>(std::exchange(fixture.held, {}));
    on_worker(fixture, std::move(invocation), [held](Invocation call) {
      if (*held) {
        // The held call is answered first, with "late", into whatever page is now loaded. The
        // release call itself is answered after it.
        std::move((*held)->reply).resolve("late");
      }
      std::move(call.reply).resolve(nullptr);
    });
  } else if (command == "ask") {
    // The dialog is opened from a worker. The handle is copied under the lock because the
    // background hook writes it from another thread.
    on_worker(fixture, std::move(invocation), [&fixture](Invocation call) {
      std::optional<shell::ShellHandle> handle;
      {
        const std::lock_guard lock(fixture.mutex);
        handle = fixture.handle;
      }
      // The reply is wrapped so the answer callback can be copied. The callback resolves it with
      // the button choice.
      auto reply = std::make_shared<velmora::contract::ReplyChannel>(std::move(call.reply));
      handle->ask_yes_no(
          "Fixture question",
          fixture.scenario == "long-question" ? long_question() : "Do you answer this question?",
          [reply](bool yes) { std::move(*reply).resolve(yes); });
    });
  } else if (command == "close") {
    std::optional<shell::ShellHandle> handle;
    {
      const std::lock_guard lock(fixture.mutex);
      handle = fixture.handle;
    }
    // The page gets its answer before the window is asked to close.
    std::move(invocation.reply).resolve(nullptr);
    handle->close();
  } else {
    // An unknown command is rejected with its name, e.g. "command x not found".
    std::move(invocation.reply).reject("command " + command + " not found");
  }
}

}  // namespace

int main(int argc, char** argv) {
  velmora::runtime::ThreadPool pool;
  // With no argument the program plays the "basic" scenario.
  Fixture fixture(argc > 1 ? argv[1] : "basic", pool);

  shell::WindowSettings window;
  window.title = "Velmora Scanner";
  window.icon_rgba = shell::window_icon_rgba();
  // Any build error is kept in `config` and turned into the same failure path as a failed run
  // below.
  Expected<shell::Config> config = shell::Config::build(shell::ConfigValues{
      .product_name = "Velmora Scanner",
      .version = "1.0.0",
      .authors = "you",
      .description = "The shell's test program",
      .identifier = "com.velmora.scanner",
      .window = window,
      .open_url_pattern = std::string(velmora::contract::kOpenUrlPattern),
      .assets = shell::fixtures::fixture_pages(),
  });

  shell::Application application(pool);
  application
      .set_setup_hook([&fixture](shell::SetupContext& context) -> Expected<void> {
        // This failure is what the test expects to see as "the setup hook failed: fixture setup
        // failure" with exit code 101.
        if (fixture.scenario == "fail-setup") {
          return velmora::fail("fixture setup failure");
        }
        // This stores the package information that the "package" command reads.
        context.shared_state().emplace<velmora::contract::AppPackageInfo>(context.package_info());
        const std::lock_guard lock(fixture.mutex);
        fixture.setup_done = true;
        return {};
      })
      .set_background_hook([&fixture](shell::ShellHandle handle) {
        std::vector<Invocation> waiting;
        {
          const std::lock_guard lock(fixture.mutex);
          fixture.background_on_worker = std::this_thread::get_id() != fixture.main_thread;
          fixture.background_after_setup = fixture.setup_done;
          fixture.handle = handle;
          // Swapping the list out lets the replies be sent after the lock is released.
          waiting.swap(fixture.waiting_for_background);
        }
        for (Invocation& invocation : waiting) {
          std::move(invocation.reply).resolve(background_answer(fixture));
        }
      })
      .set_command_handler(
          [&fixture](Invocation invocation) { handle(fixture, std::move(invocation)); });

  // A failed config skips `run` and carries the config error into `ran`.
  Expected<void> ran =
      config ? application.run(*config) : Expected<void>(velmora::unexpected(config.error()));
  if (!ran) {
    std::cerr << "shell_window_app: running the application failed: "
              << ran.error().rejection_text() << std::endl;
    // 101 is the exit code the window test checks for a failed start-up.
    return 101;
  }
  return 0;
}
