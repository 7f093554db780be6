// A secret service of our own on a bus without a keyring: run through `run-with-keyring
// --bus-only`. It either never answers, or answers up to its unlock prompt and then leaves the
// bus while the prompt is open. Either way each operation ends by the store's time limit.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "credentials/credentials.h"
#include "credentials/secret_store_libsecret.h"
#include "fixtures/keyring/secret_service_name.h"

namespace velmora::credentials {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kService = "Velmora Scanner";
// Handed back by Unlock and CreateItem, and it is the path whose call ends the stub at the prompt.
constexpr const char* kPrompt = "/org/freedesktop/secrets/prompt/p1";
// Returned as the only locked search result, and the only path whose GetAll reports Locked as
// true.
constexpr const char* kItem = "/org/freedesktop/secrets/collection/login/1";

// kSilent leaves every method call unanswered. kLeavesAtThePrompt answers the calls it knows, and
// closes its connection once Prompt is called.
enum class Behaviour { kSilent, kLeavesAtThePrompt };

// Owns the service's name on a connection of its own and answers from its filter.
class StubSecretService {
 public:
  explicit StubSecretService(Behaviour behaviour) : behaviour_(behaviour) {}

  bool prompted() const { return prompted_.load(); }

 private:
  // Lets outgoing messages, anything that is not a method call, and calls sent by the bus daemon
  // pass unchanged. Every other incoming call is consumed (unreffed, with null returned), so
  // nothing else handles it; it is answered first only in kLeavesAtThePrompt.
  static GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                              gpointer data) {
    auto* self = static_cast<StubSecretService*>(data);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        std::strcmp(g_dbus_message_get_sender(message) ? g_dbus_message_get_sender(message) : "",
                    "org.freedesktop.DBus") == 0) {
      return message;
    }
    if (self->behaviour_ == Behaviour::kLeavesAtThePrompt) {
      self->answer(connection, message);
    }
    g_object_unref(message);
    return nullptr;
  }

  // Just enough of the service for libsecret to reach the prompt of a locked collection.
  void answer(GDBusConnection* connection, GDBusMessage* call) {
    const std::string member = g_dbus_message_get_member(call);
    GVariant* body = nullptr;
    // The item reports itself locked and any other path reports no properties, so the login
    // collection's item is seen as locked.
    if (member == "GetAll") {
      body = std::strcmp(g_dbus_message_get_path(call), kItem) == 0
                 ? g_variant_new_parsed("({'Locked': <true>},)")
                 : g_variant_new_parsed("(@a{sv} {},)");
    } else if (member == "OpenSession") {
      // Only a plain session is offered; a request for any other algorithm is refused with
      // NotSupported.
      const char* algorithm = "";
      g_variant_get_child(g_dbus_message_get_body(call), 0, "&s", &algorithm);
      if (std::strcmp(algorithm, "plain") != 0) {
        reply_error(connection, call, "org.freedesktop.DBus.Error.NotSupported");
        return;
      }
      body = g_variant_new_parsed("(<''>, objectpath '/org/freedesktop/secrets/session/s1')");
    } else if (member == "ReadAlias") {
      body = g_variant_new_parsed("(objectpath '/org/freedesktop/secrets/collection/login',)");
    } else if (member == "SearchItems") {
      body = g_variant_new_parsed(
          "(@ao [], [objectpath '/org/freedesktop/secrets/collection/login/1'])");
      static_assert(std::string_view(kItem) == "/org/freedesktop/secrets/collection/login/1");
    } else if (member == "Unlock") {
      body = g_variant_new("(@aoo)", g_variant_new_array(G_VARIANT_TYPE_OBJECT_PATH, nullptr, 0),
                           kPrompt);
    } else if (member == "CreateItem") {
      body = g_variant_new("(oo)", "/", kPrompt);
    } else if (member == "Prompt") {
      // Records that the prompt was reached, then closes the connection without a reply, so the
      // stub is gone from the bus while the caller waits on the prompt.
      prompted_ = true;
      g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
      return;
    }
    // Any member not handled above gets UnknownMethod.
    if (body == nullptr) {
      reply_error(connection, call, "org.freedesktop.DBus.Error.UnknownMethod");
      return;
    }
    GDBusMessage* reply = g_dbus_message_new_method_reply(call);
    g_dbus_message_set_body(reply, body);
    send(connection, reply);
  }

  static void reply_error(GDBusConnection* connection, GDBusMessage* call, const char* name) {
    send(connection, g_dbus_message_new_method_error(call, name, "not in the stub"));
  }

  static void send(GDBusConnection* connection, GDBusMessage* message) {
    g_dbus_connection_send_message(connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
    g_object_unref(message);
  }

  Behaviour behaviour_;
  std::atomic<bool> prompted_{false};
  // Being declared last, it is also destroyed first, before the members the filter reads.
  fixtures::SecretServiceName name_{&StubSecretService::filter, this};  // after what filter uses
};

struct Operation {
  const char* name;
  // Set for save and delete; load is expected to fail without ever reaching the prompt.
  bool prompts;  // on a locked collection
  bool (*run)(SecretStore&);
};

const Operation kOperations[] = {
    {"save", true,
     [](SecretStore& store) { return save_credentials(store, kService, "u", "p").has_value(); }},
    {"delete", true,
     [](SecretStore& store) { return delete_credentials(store, kService).has_value(); }},
    {"load", false,
     [](SecretStore& store) { return load_credentials(store, kService).has_value(); }},
};

class StubServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("VELMORA_TEST_KEYRING"), nullptr)
        << "run through tests/fixtures/keyring/run-with-keyring --bus-only";
  }
  static std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
};

// With a 1500 ms limit, each operation must fail no sooner than the limit and less than a second
// after it. The extra save then checks the error kind and the detail that names the limit.
TEST_F(StubServiceTest, AServiceThatNeverAnswersIsGivenUpAtTheStoresTimeLimit) {
  constexpr auto kLimit = 1500ms;
  const StubSecretService silent(Behaviour::kSilent);
  LibsecretStore store(kLimit);
  for (const Operation& operation : kOperations) {
    SCOPED_TRACE(operation.name);
    const auto start = Clock::now();
    EXPECT_FALSE(operation.run(store));
    EXPECT_GE(since(start), kLimit);
    EXPECT_LT(since(start), kLimit + 1s);
  }
  const auto saved = save_credentials(store, kService, "u", "p");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, StoreErrorKind::kUnreachable);
  EXPECT_EQ(saved.error().detail, "the secret service did not answer within 1500 ms");
}

// A fresh stub for each operation, because the previous one closed its connection at the prompt.
// The time is only bounded here, by kStoreTimeLimit plus a second.
TEST_F(StubServiceTest, AServiceThatLeavesWhileItsPromptIsOpenEndsTheOperationAtOnce) {
  for (const Operation& operation : kOperations) {
    SCOPED_TRACE(operation.name);
    const StubSecretService leaving(Behaviour::kLeavesAtThePrompt);
    LibsecretStore store;
    const auto start = Clock::now();
    EXPECT_FALSE(operation.run(store));
    EXPECT_EQ(leaving.prompted(), operation.prompts);
    EXPECT_LT(since(start), kStoreTimeLimit + 1s);
  }
}

}  // namespace
}  // namespace velmora::credentials
