// The remembered login through the dispatcher, against a real gnome-keyring whose login
// collection is locked, its unlock prompt answered by typed keys: run through `xvfb-run -a
// run-with-keyring`. `load_credentials` never waits for the prompt; `login` waits for it as long
// as the person takes, while other commands are answered, and its save or delete reaches the
// keyring.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "credentials/secret_store_libsecret.h"
#include "dispatched_shop.h"
#include "fixtures/keyring/locked_keyring.h"
#include "json/reader.h"
#include "reply_recorder.h"

namespace velmora::app {
namespace {

using fixtures::ReceivedRequest;
using fixtures::ScriptedReply;
using testing::DispatchedShop;
using testing::resolved;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kSlack = 1s;

ScriptedReply logged_in(const ReceivedRequest&) {
  ScriptedReply reply;
  reply.headers = {{"Set-Cookie", "sid=S1"}};
  reply.body = R"({"two_factor_active":false,"access_token":"T1"})";
  return reply;
}

std::string login_arguments(const char* username, bool remember) {
  return std::string(R"({"username":")") + username + R"(","password":"pw","savePassword":)" +
         (remember ? "true" : "false") + "}";
}

TEST(LockedKeyringLoginTest, LoginWaitsForTheUnlockWhileTheWindowsCommandsAreAnswered) {
  ASSERT_NE(std::getenv("VELMORA_TEST_KEYRING"), nullptr) << "run through run-with-keyring";
  const fixtures::Prompter prompter;
  ASSERT_TRUE(prompter.running()) << "gcr-prompter did not start";
  DispatchedShop shop(logged_in, std::make_unique<credentials::LibsecretStore>());
  const auto logged_in_reply = resolved(*json::parse(R"({"sid":"S1","two_factors":false})"));
  ASSERT_EQ(shop.call("login", login_arguments("old@example.org", true)), logged_in_reply);

  struct Case {
    const char* what;
    bool remember;
    std::chrono::seconds typed_after;
    const char* then_loaded;
  };
  for (const Case& c : {Case{"remembered, typed after 10 s", true, 10s,
                             R"({"password":"pw","username":"new@example.org"})"},
                        Case{"forgotten, typed after 1 s", false, 1s, "null"}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fixtures::lock_login_keyring());
    auto start = Clock::now();
    EXPECT_EQ(shop.call("load_credentials", "{}"), resolved(json::Value()));
    EXPECT_LT(Clock::now() - start, credentials::kStoreTimeLimit + kSlack);

    auto typed = fixtures::answer_prompt_after(c.typed_after);
    start = Clock::now();
    auto login = std::async(std::launch::async, [&] {
      return shop.call("login", login_arguments("new@example.org", c.remember));
    });
    ASSERT_TRUE(fixtures::prompt_shown());
    // The prompt is open: the window's own commands are still answered at once.
    const auto asked = Clock::now();
    EXPECT_EQ(shop.call("load_credentials", "{}"), resolved(json::Value()));
    EXPECT_TRUE(shop.call("current_locale", "{}").resolved);
    EXPECT_LT(Clock::now() - asked, credentials::kStoreTimeLimit + kSlack);

    EXPECT_EQ(login.get(), logged_in_reply);
    EXPECT_TRUE(typed.get()) << "the prompt was not answered";
    EXPECT_GE(Clock::now() - start, c.typed_after);
    EXPECT_LT(Clock::now() - start, c.typed_after + 2 * credentials::kStoreTimeLimit + kSlack);
    EXPECT_EQ(shop.call("load_credentials", "{}"), resolved(*json::parse(c.then_loaded)));
  }
}

}  // namespace
}  // namespace velmora::app
