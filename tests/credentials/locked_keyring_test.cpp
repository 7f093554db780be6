// The store against a real gnome-keyring whose login collection is locked, with its unlock prompt
// (gcr-prompter) on a private X server: run through `xvfb-run -a run-with-keyring`. The password
// is typed into the prompt with real X key events, late, or never.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "credentials/credentials.h"
#include "credentials/secret_store_libsecret.h"
#include "support/glib_handles.h"

extern char** environ;

namespace velmora::credentials {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kKeyringPassword = "velmora-test-keyring";  // run-with-keyring's
constexpr const char* kService = "Velmora Scanner";
constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";
// What the service takes for a call, with room for a loaded machine.
constexpr auto kSlack = 1s;

GObjectPtr<GDBusConnection> session_bus() {
  return GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

// One method call on the bus; its reply, or nothing when it failed.
std::optional<std::string> bus_call(const char* name, const char* path, const char* interface,
                                    const char* method, GVariant* arguments) {
  const auto bus = session_bus();
  GError* raw = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus.get(), name, path, interface, method, arguments, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
  const GErrorPtr error(raw);
  if (reply == nullptr) {
    return std::nullopt;
  }
  const GMallocPtr<gchar> text(g_variant_print(reply, FALSE));
  g_variant_unref(reply);
  return std::string(text.get());
}

bool has_owner(const char* name) {
  return bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "NameHasOwner", g_variant_new("(s)", name)) == "(true,)";
}

bool login_locked() {
  return bus_call("org.freedesktop.secrets", kLogin, "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked")) ==
         "(<true>,)";
}

void lock_login() {
  const char* paths[] = {kLogin, nullptr};
  ASSERT_TRUE(bus_call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                       "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", paths)));
  ASSERT_TRUE(login_locked());
}

pid_t keyring_pid() {
  const auto reply =
      bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
               "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"));
  // "(1234,)"
  return reply ? static_cast<pid_t>(std::stol(reply->substr(1))) : -1;
}

pid_t spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

int run(const std::vector<std::string>& arguments) {
  const pid_t pid = spawn(arguments);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The prompter that the keyring asks to show its prompts; the bus starts no services itself.
class Prompter {
 public:
  Prompter() : pid_(spawn({"/usr/libexec/gcr-prompter"})) {
    const auto deadline = Clock::now() + 30s;
    while (!has_owner("org.gnome.keyring.SystemPrompter") && Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
  }
  Prompter(const Prompter&) = delete;
  Prompter& operator=(const Prompter&) = delete;
  ~Prompter() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_;
};

// Waits for the prompt's window, then after `delay` types the keyring's password into it as a
// person does; `true` once the keys are sent.
std::future<bool> answer_prompt_after(std::chrono::seconds delay) {
  return std::async(std::launch::async, [delay] {
    if (run({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--class",
             "cr-prompter"}) != 0) {
      return false;
    }
    std::this_thread::sleep_for(delay);
    return run({"xdotool", "search", "--onlyvisible", "--class", "cr-prompter", "windowfocus",
                "--sync", "type", "--delay", "40", kKeyringPassword}) == 0 &&
           run({"xdotool", "key", "Return"}) == 0;
  });
}

std::string locked_login_text(const std::optional<Credentials>& credentials) {
  return credentials ? credentials->username + "/" + credentials->password : "nothing";
}

class LockedKeyringTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("VELMORA_TEST_KEYRING"), nullptr) << "run through run-with-keyring";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run on a private X server";
    ASSERT_TRUE(has_owner("org.gnome.keyring.SystemPrompter")) << "gcr-prompter did not start";
    // An earlier test may have left the keyring locked: then its prompt is answered at once.
    std::optional<std::future<bool>> typed;
    if (login_locked()) {
      typed = answer_prompt_after(0s);
    }
    LibsecretStore store;
    ASSERT_TRUE(save_credentials(store, kService, "old@example.org", "old"));
    if (typed) {
      ASSERT_TRUE(typed->get());
    }
    lock_login();
  }

  static std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }

  Prompter prompter_;
};

TEST_F(LockedKeyringTest, ALoadNeverPromptsAndFindsNothingWhileTheKeyringIsLocked) {
  LibsecretStore store;
  const auto start = Clock::now();
  EXPECT_EQ(locked_login_text(load_credentials(store, kService)), "nothing");
  EXPECT_LT(since(start), kStoreTimeLimit + kSlack);
  EXPECT_TRUE(login_locked());
}

TEST_F(LockedKeyringTest, ASaveOrDeleteWaitsForThePromptAsLongAsThePersonNeeds) {
  struct Case {
    const char* what;
    std::chrono::seconds typed_after;
    bool save;  // else delete
    const char* then_loaded;
  };
  for (const Case& c : {Case{"save, typed at once", 1s, true, "new@example.org/secret"},
                        Case{"save, typed after 10 s", 10s, true, "new@example.org/secret"},
                        Case{"delete, typed after 10 s", 10s, false, "nothing"}}) {
    SCOPED_TRACE(c.what);
    if (!login_locked()) {
      lock_login();
    }
    LibsecretStore store;
    auto typed = answer_prompt_after(c.typed_after);
    const auto start = Clock::now();
    const bool stored =
        c.save ? save_credentials(store, kService, "new@example.org", "secret").has_value()
               : delete_credentials(store, kService).has_value();
    EXPECT_TRUE(stored);
    EXPECT_TRUE(typed.get()) << "the prompt was not seen";
    EXPECT_GE(since(start), c.typed_after);
    EXPECT_LT(since(start), c.typed_after + 2 * kStoreTimeLimit + kSlack);
    EXPECT_FALSE(login_locked());
    EXPECT_EQ(locked_login_text(load_credentials(store, kService)), c.then_loaded);
    if (!c.save) {
      ASSERT_TRUE(save_credentials(store, kService, "old@example.org", "old"));
    }
  }
}

TEST_F(LockedKeyringTest, AnUnansweredPromptEndsTheSaveAtItsLimitAndLeavesTheKeyringRunning) {
  constexpr auto kPromptLimit = 4s;
  LibsecretStore store(kStoreTimeLimit, kPromptLimit);
  const pid_t keyring = keyring_pid();
  const auto start = Clock::now();
  const auto saved = save_credentials(store, kService, "new@example.org", "secret");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, StoreErrorKind::kUnreachable);
  EXPECT_EQ(saved.error().detail, "the secret service's prompt was not answered within 4000 ms");
  EXPECT_GE(since(start), kPromptLimit);
  EXPECT_LT(since(start), kPromptLimit + kStoreTimeLimit + kSlack);
  // The prompt is left open, not dismissed; the keyring still serves and still holds the login.
  EXPECT_EQ(keyring_pid(), keyring);
  auto typed = answer_prompt_after(0s);
  EXPECT_TRUE(typed.get());
  const auto unlock_deadline = Clock::now() + 10s;
  while (login_locked() && Clock::now() < unlock_deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(locked_login_text(load_credentials(store, kService)), "old@example.org/old");
}

TEST_F(LockedKeyringTest, AKeyringThatDiesWhileItsPromptIsOpenEndsTheSaveAtOnce) {
  LibsecretStore store;
  const pid_t keyring = keyring_pid();
  ASSERT_GT(keyring, 0);
  auto killed = std::async(std::launch::async, [keyring] {
    const bool seen = run({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible",
                           "--class", "cr-prompter"}) == 0;
    kill(keyring, SIGKILL);
    return std::make_pair(seen, Clock::now());
  });
  const auto saved = save_credentials(store, kService, "new@example.org", "secret");
  const auto [seen, killed_at] = killed.get();
  EXPECT_TRUE(seen) << "the prompt was not seen";
  EXPECT_FALSE(saved);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed_at),
            kStoreTimeLimit + kSlack);
}

}  // namespace
}  // namespace velmora::credentials
