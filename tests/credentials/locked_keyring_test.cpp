// The store against a real gnome-keyring whose login collection is locked, with its unlock prompt
// (gcr-prompter) on a private X server: run through `xvfb-run -a run-with-keyring`. The password
// is typed into the prompt with real X key events, late, or never.
#include "fixtures/keyring/locked_keyring.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "credentials/credentials.h"
#include "credentials/secret_store_libsecret.h"

namespace velmora::credentials {
namespace {

using Clock = std::chrono::steady_clock;
using fixtures::answer_prompt_after;
using fixtures::keyring_pid;
using fixtures::login_keyring_locked;
using namespace std::chrono_literals;

constexpr const char* kService = "Velmora Scanner";
// What the service takes for a call, with room for a loaded machine.
constexpr auto kSlack = 1s;

// Renders a login as "user/password" or "nothing", so a whole outcome can be compared as one
// string.
std::string locked_login_text(const std::optional<Credentials>& credentials) {
  return credentials ? credentials->username + "/" + credentials->password : "nothing";
}

class LockedKeyringTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("VELMORA_TEST_KEYRING"), nullptr) << "run through run-with-keyring";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run on a private X server";
    ASSERT_TRUE(prompter_.running()) << "gcr-prompter did not start";
    // An earlier test may have left the keyring locked: then its prompt is answered at once.
    std::optional<std::future<bool>> typed;
    if (login_keyring_locked()) {
      // A save into a locked keyring shows the prompt, so the answer is set up before saving and
      // checked afterwards.
      typed = answer_prompt_after(0s);
    }
    LibsecretStore store;
    ASSERT_TRUE(save_credentials(store, kService, "old@example.org", "old"));
    if (typed) {
      ASSERT_TRUE(typed->get());
    }
    // Locking comes last, so every test starts with the old login stored and the keyring locked.
    ASSERT_TRUE(fixtures::lock_login_keyring());
  }

  static std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }

  fixtures::Prompter prompter_;
};

TEST_F(LockedKeyringTest, ALoadNeverPromptsAndFindsNothingWhileTheKeyringIsLocked) {
  LibsecretStore store;
  const auto start = Clock::now();
  EXPECT_EQ(locked_login_text(load_credentials(store, kService)), "nothing");
  // The load comes back within the store's time limit and leaves the keyring locked, so no prompt
  // was answered on its behalf.
  EXPECT_LT(since(start), kStoreTimeLimit + kSlack);
  EXPECT_TRUE(login_keyring_locked());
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
    // An earlier case unlocked the keyring by answering its prompt, so it is locked again before
    // the next one.
    if (!login_keyring_locked()) {
      ASSERT_TRUE(fixtures::lock_login_keyring());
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
    // The operation cannot end before the password was typed, and must end within the typing delay
    // plus two store time limits plus slack.
    EXPECT_LT(since(start), c.typed_after + 2 * kStoreTimeLimit + kSlack);
    EXPECT_FALSE(login_keyring_locked());
    EXPECT_EQ(locked_login_text(load_credentials(store, kService)), c.then_loaded);
    if (!c.save) {
      // The old login is put back after the delete case.
      ASSERT_TRUE(save_credentials(store, kService, "old@example.org", "old"));
    }
  }
}

TEST_F(LockedKeyringTest, AnUnansweredPromptEndsTheSaveAtItsLimitAndLeavesTheKeyringRunning) {
  constexpr auto kPromptLimit = 4s;
  // The prompt limit here is 4 s; the store time limit is the default one.
  LibsecretStore store(kStoreTimeLimit, kPromptLimit);
  const pid_t keyring = keyring_pid();
  const auto start = Clock::now();
  const auto saved = save_credentials(store, kService, "new@example.org", "secret");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, StoreErrorKind::kUnreachable);
  // The detail gives the prompt limit in milliseconds: 4 s reads as 4000 ms.
  EXPECT_EQ(saved.error().detail, "the secret service's prompt was not answered within 4000 ms");
  EXPECT_GE(since(start), kPromptLimit);
  EXPECT_LT(since(start), kPromptLimit + kStoreTimeLimit + kSlack);
  // The prompt is left open, not dismissed; the keyring still serves and still holds the login.
  EXPECT_EQ(keyring_pid(), keyring);
  // Answering the prompt that was left open unlocks the keyring; the loop then polls every 100 ms
  // for up to 10 s until the unlock shows.
  auto typed = answer_prompt_after(0s);
  EXPECT_TRUE(typed.get());
  const auto unlock_deadline = Clock::now() + 10s;
  while (login_keyring_locked() && Clock::now() < unlock_deadline) {
    std::this_thread::sleep_for(100ms);
  }
  // The failed save changed nothing: the old login can still be loaded.
  EXPECT_EQ(locked_login_text(load_credentials(store, kService)), "old@example.org/old");
}

TEST_F(LockedKeyringTest, AKeyringThatDiesWhileItsPromptIsOpenEndsTheSaveAtOnce) {
  LibsecretStore store;
  const pid_t keyring = keyring_pid();
  ASSERT_GT(keyring, 0);
  // On its own thread, waits until the prompt is shown, kills the keyring with SIGKILL and notes
  // the time, so the save's end can be measured from the kill.
  auto killed = std::async(std::launch::async, [keyring] {
    const bool seen = fixtures::prompt_shown();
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
