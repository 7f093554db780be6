// A secret service that owns its name on the session bus but never answers: run through
// `run-with-keyring --bus-only`. The remembered login counts as unreachable once the store's time
// limit has passed, so `load_credentials` answers null and `login` resolves instead of waiting
// for the bus to give up on each call.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "credentials/secret_store_libsecret.h"
#include "dispatched_shop.h"
#include "fixtures/keyring/secret_service_name.h"
#include "json/reader.h"
#include "reply_recorder.h"

namespace velmora::app {
namespace {

using fixtures::ReceivedRequest;
using fixtures::ScriptedReply;
using testing::DispatchedShop;
using testing::resolved;
using namespace std::chrono_literals;

// Takes the secret service's name on its own connection and drops every call that comes to it.
class SilentSecretService {
 public:
  int calls() const { return calls_.load(); }

 private:
  static GDBusMessage* Drop(GDBusConnection* /*connection*/, GDBusMessage* message,
                            gboolean incoming, gpointer calls) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      ++*static_cast<std::atomic<int>*>(calls);
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  std::atomic<int> calls_{0};
  fixtures::SecretServiceName name_{&Drop, &calls_};  // after what its filter uses
};

ScriptedReply logged_in(const ReceivedRequest&) {
  ScriptedReply reply;
  reply.headers = {{"Set-Cookie", "sid=S1"}};
  reply.body = R"({"two_factor_active":false,"access_token":"T1"})";
  return reply;
}

TEST(SilentStoreTest, TheRememberedLoginGivesUpOnASilentServiceAtItsTimeLimit) {
  ASSERT_NE(std::getenv("VELMORA_TEST_KEYRING"), nullptr)
      << "run through tests/fixtures/keyring/run-with-keyring --bus-only";
  const SilentSecretService silent;
  DispatchedShop shop(logged_in, std::make_unique<credentials::LibsecretStore>());
  // Far below the 25 s the bus lets each unanswered call wait, generous above the time limit.
  constexpr auto kBound = credentials::kStoreTimeLimit + 10s;
  const struct {
    const char* command;
    const char* arguments;
    const char* result;
  } cases[] = {
      {"load_credentials", "{}", "null"},
      {"login", R"({"username":"a@x","password":"p","savePassword":true})",
       R"({"sid":"S1","two_factors":false})"},
      {"login", R"({"username":"a@x","password":"p","savePassword":false})",
       R"({"sid":"S1","two_factors":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const int calls_before = silent.calls();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(shop.call(c.command, c.arguments), resolved(*json::parse(c.result)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
    EXPECT_GT(silent.calls(), calls_before) << "the store did not ask the service";
  }
}

}  // namespace
}  // namespace velmora::app
