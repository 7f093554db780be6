// The remembered login in a real Secret Service: run through tests/fixtures/keyring, which gives
// the program a session bus and an unlocked keyring of its own.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "credentials/credentials.h"
#include "credentials/secret_handles.h"
#include "credentials/secret_store.h"
#include "credentials/secret_store_libsecret.h"
#include "credentials/secret_text.h"
#include "support/glib_handles.h"

namespace velmora::credentials {
namespace {

// The stored form of an entry as every version reads it.
constexpr const char* kSchemaName = "com.velmora.scanner.GenericCredential";

// Widens each char to one UTF-16LE code unit by appending a zero high byte, so it is only right
// for ASCII text: "ab" becomes {0x61, 0, 0x62, 0}. The tests use it to spell out the exact stored
// bytes without going through encode_secret_text.
SecretBytes ascii_utf16le(std::string_view text) {
  SecretBytes bytes;
  for (const char c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  return bytes;
}

// What the Secret Service holds for one target, read past our own layer.
struct Item {
  std::string label;
  std::map<std::string, std::string> attributes;
  // The item's secret bytes as the service returns them, left empty when no secret was loaded for
  // the item.
  std::vector<std::uint8_t> secret;
};

// Connects to the Secret Service directly, below LibsecretStore. A failure to connect is recorded
// as a non-fatal test failure, and the returned pointer is then null.
GObjectPtr<SecretService> open_service() {
  GError* raw = nullptr;
  auto service = GObjectPtr<SecretService>::adopt(
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &raw));
  const GErrorPtr error(raw);
  EXPECT_EQ(error, nullptr) << error->message;
  return service;
}

// Finds every item with this target and kSchemaName as its schema attribute. SECRET_SEARCH_ALL
// returns all matches rather than one, and LOAD_SECRETS fetches their secrets in the same call. An
// empty result is how the tests see that nothing was written.
std::vector<Item> items_of(const std::string& target) {
  const auto service = open_service();
  // The table has no destroy functions, so it neither copies nor frees its keys and values; the
  // strings must outlive the search, which target does as a parameter held for the whole call.
  GHashTablePtr query(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(query.get(), const_cast<char*>("xdg:schema"), const_cast<char*>(kSchemaName));
  g_hash_table_insert(query.get(), const_cast<char*>("target"), const_cast<char*>(target.c_str()));
  GError* raw = nullptr;
  GList* found = secret_service_search_sync(
      service.get(), nullptr, query.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &raw);
  const GErrorPtr error(raw);
  EXPECT_EQ(error, nullptr) << error->message;
  std::vector<Item> items;
  for (GList* node = found; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    Item read;
    // secret_item_get_label returns a new copy, which the GMallocPtr frees after the std::string
    // has taken its characters.
    read.label = GMallocPtr<gchar>(secret_item_get_label(item)).get();
    const GHashTablePtr attributes(secret_item_get_attributes(item));
    GHashTableIter iter;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iter, attributes.get());
    while (g_hash_table_iter_next(&iter, &key, &value)) {
      read.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
    }
    // Null when the secret of this item could not be loaded; the Item then keeps an empty secret.
    const SecretValuePtr secret(secret_item_get_secret(item));
    if (secret) {
      gsize length = 0;
      const auto* data =
          reinterpret_cast<const std::uint8_t*>(secret_value_get(secret.get(), &length));
      read.secret.assign(data, data + length);
    }
    items.push_back(std::move(read));
  }
  // Each list element holds a reference to a SecretItem, so this frees the list and every item
  // together.
  g_list_free_full(found, g_object_unref);
  return items;
}

// Each test gets its own store, a service name made from the test's name, and that service's
// username entry, opened before the body runs.
class KeyringTest : public testing::Test {
 protected:
  void SetUp() override {
    // Never against the developer's own keyring.
    ASSERT_NE(std::getenv("VELMORA_TEST_KEYRING"), nullptr)
        << "run through tests/fixtures/keyring/run-with-keyring";
    // The entry is what store_.read and store_.write address directly, one layer below
    // load_credentials and save_credentials.
    auto entry = open_entry(service_, kEntryUserName);
    ASSERT_TRUE(entry.has_value());
    entry_ = std::move(*entry);
  }

  LibsecretStore store_;
  // One service per test, so that tests see no entries of the others.
  const std::string service_ = std::string("Velmora Scanner ") +
                               testing::UnitTest::GetInstance()->current_test_info()->name();
  // Set in SetUp and default-constructed until then.
  StoreEntry entry_;
};

// Pins the exact stored bytes. The login becomes a JSON object with the username first, the quote
// in the password is escaped as \", and the text is stored as UTF-16LE.
TEST_F(KeyringTest, StoresQuotedPasswordAsUtf16LeJsonUsernameFirst) {
  ASSERT_TRUE(save_credentials(store_, service_, "user@example.com", "pa\"ss").has_value());
  const std::string text = R"({"username":"user@example.com","password":"pa\"ss"})";
  const auto secret = store_.read(entry_);
  ASSERT_TRUE(secret.has_value()) << secret.error().message;
  EXPECT_EQ(*secret, ascii_utf16le(text));
  // All of its characters are ASCII, so each takes two bytes: the 51 characters of text give 102
  // bytes.
  EXPECT_EQ(secret->size(), 2 * text.size());
  EXPECT_EQ(load_credentials(store_, service_), (Credentials{"user@example.com", "pa\"ss"}));
}

// Non-ASCII characters are stored as their own UTF-16 code units. The expected bytes come from
// encode_secret_text because ascii_utf16le handles only ASCII; the emoji lies beyond U+FFFF and
// takes a surrogate pair.
TEST_F(KeyringTest, StoresCharactersBeyondAsciiAsThemselves) {
  const Credentials login{"j\u00fcrgen@example.de", "Gr\u00fc\u00dfe \U0001F600"};
  ASSERT_TRUE(save_credentials(store_, service_, login.username, login.password).has_value());
  const auto secret = store_.read(entry_);
  ASSERT_TRUE(secret.has_value()) << secret.error().message;
  EXPECT_EQ(*secret, encode_secret_text("{\"username\":\"j\u00fcrgen@example.de\",\"password\":\"Gr"
                                        "\u00fc\u00dfe \U0001F600\"}"));
  EXPECT_EQ(load_credentials(store_, service_), login);
}

TEST_F(KeyringTest, SavesUpTo1280CodeUnitsAndKeepsTheEntryWhenLonger) {
  // {"username":"u","password":""} is 30 code units; the emoji counts two.
  const std::string longest = "\U0001F600" + std::string(1248, 'x');
  // The text sits exactly at the limit, so the next save, one 'x' longer, is the first one over
  // it.
  ASSERT_EQ(encode_secret_text(stored_credentials_text({"u", longest})).size(), 2560u);
  ASSERT_TRUE(save_credentials(store_, service_, "u", longest).has_value());
  EXPECT_EQ(load_credentials(store_, service_), (Credentials{"u", longest}));

  // One more 'x' makes 2562 bytes. The save is refused with too_long, and the earlier login still
  // loads, so a refused save leaves the stored item as it was.
  const auto saved = save_credentials(store_, service_, "u", longest + "x");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), StoreError::too_long("the secret", 2560));
  EXPECT_EQ(saved.error().to_error().rejection_text(), "the secret is longer than 2560 bytes");
  EXPECT_EQ(load_credentials(store_, service_), (Credentials{"u", longest}));
}

// Each login has malformed UTF-8 in one field. Every save must fail with the same invalid error,
// both when no item exists yet and when one does.
TEST_F(KeyringTest, RefusesALoginThatIsNotUtf8BeforeWritingAnything) {
  const std::pair<std::string, std::string> logins[] = {
      {"u\xFF@example.com", "p"},  // a byte that is never UTF-8
      {"u", "p\xC3"},              // cut off inside a character
      {"\xC0\xAF", "p"},           // an overlong "/"
      {"u", "\xED\xA0\x80"},       // a surrogate written as UTF-8
      {"u", "\xF4\x90\x80\x80"},   // beyond U+10FFFF
  };
  const StoreError refused = StoreError::invalid("the login is not valid UTF-8");
  // The item's target attribute is a fixed prefix joined to the service name by a dot; the
  // SavingTwice test checks it as both the target and the label.
  const std::string target = "oxid-shop_login_credentials." + service_;
  // Turns a save result into the error it carried, or nullopt on success, so that EXPECT_EQ can
  // compare it with the expected error and print both.
  auto failure_of_save = [this](const std::string& username, const std::string& password) {
    const auto saved = save_credentials(store_, service_, username, password);
    return saved ? std::nullopt : std::optional<StoreError>(saved.error());
  };
  for (const auto& [username, password] : logins) {
    EXPECT_EQ(failure_of_save(username, password), refused) << username << " " << password;
  }
  // Checked with items_of rather than load_credentials, so that an item which exists but does not
  // load would still be seen.
  EXPECT_TRUE(items_of(target).empty());

  // An earlier login stays as it was, byte for byte.
  ASSERT_TRUE(save_credentials(store_, service_, "kept@example.com", "p").has_value());
  const std::vector<Item> before = items_of(target);
  ASSERT_EQ(before.size(), 1u);
  for (const auto& [username, password] : logins) {
    EXPECT_EQ(failure_of_save(username, password), refused) << username << " " << password;
  }
  const std::vector<Item> after = items_of(target);
  ASSERT_EQ(after.size(), 1u);
  // Compares raw secret bytes, which also catches a rewrite that would load back as the same
  // login.
  EXPECT_EQ(after[0].secret, before[0].secret);
  EXPECT_EQ(load_credentials(store_, service_), (Credentials{"kept@example.com", "p"}));
}

// Writes each raw secret with store_.write, then checks what load_credentials makes of it, and
// that loading left the bytes exactly as written.
TEST_F(KeyringTest, LoadsOnlyWellFormedEntriesAndLeavesTheOthersInPlace) {
  struct Case {
    std::string name;
    SecretBytes secret;
    std::optional<Credentials> loaded;
  };
  const Credentials up{"u", "p"};
  const std::string object = R"({"username":"u","password":"p"})";
  // Loadable forms are the object, a two-element array, extra members and trailing white space. A
  // missing or repeated member, a three-element array, an odd byte count, a trailing zero code
  // unit, a lone surrogate and an empty secret all load as nothing.
  const Case cases[] = {
      {"object", ascii_utf16le(object), up},
      {"array form", ascii_utf16le(R"(["u","p"])"), up},
      {"further member", ascii_utf16le(R"({"username":"u","remember":[true],"password":"p"})"), up},
      {"trailing white space", ascii_utf16le(object + "  \r\n\t\n"), up},
      {"without password", ascii_utf16le(R"({"username":"u"})"), {}},
      {"username twice", ascii_utf16le(R"({"username":"u","username":"v","password":"p"})"), {}},
      {"array of three", ascii_utf16le(R"(["u","p","x"])"), {}},
      {"three bytes", SecretBytes{0x7B, 0x00, 0x22}, {}},
      {"trailing zero code unit", ascii_utf16le(object + std::string(1, '\0')), {}},
      {"unpaired surrogate",
       [] {
         // An otherwise valid object whose password holds one high surrogate followed directly by
         // the closing quote, with no low surrogate to pair with it.
         SecretBytes bytes = ascii_utf16le(R"({"username":"u","password":")");
         bytes.insert(bytes.end(), {0x3D, 0xD8});
         const SecretBytes rest = ascii_utf16le(R"("})");
         bytes.insert(bytes.end(), rest.begin(), rest.end());
         return bytes;
       }(),
       {}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    // Each write replaces the previous case's secret in the same entry, so the cases do not build
    // on each other.
    ASSERT_TRUE(store_.write(entry_, c.secret).has_value()) << c.name;
    EXPECT_EQ(load_credentials(store_, service_), c.loaded) << c.name;
    const auto kept = store_.read(entry_);
    ASSERT_TRUE(kept.has_value()) << c.name;
    EXPECT_EQ(*kept, c.secret) << c.name;
  }
}

// A second save replaces the item rather than adding one. The test also checks the item's full
// shape: the label equals the target, there are exactly four attributes, and the secret holds only
// the second login.
TEST_F(KeyringTest, SavingTwiceKeepsOneItemHoldingTheSecondLogin) {
  ASSERT_TRUE(save_credentials(store_, service_, "first@example.com", "one").has_value());
  ASSERT_TRUE(save_credentials(store_, service_, "second@example.com", "two").has_value());

  const std::string target = "oxid-shop_login_credentials." + service_;
  const std::vector<Item> items = items_of(target);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, target);
  const std::map<std::string, std::string> attributes = {
      {"xdg:schema", kSchemaName},
      {"target", target},
      {"service", service_},
      {"username", "oxid-shop_login_credentials"},
  };
  EXPECT_EQ(items[0].attributes, attributes);
  const SecretBytes second = ascii_utf16le(R"({"username":"second@example.com","password":"two"})");
  EXPECT_EQ(items[0].secret, std::vector<std::uint8_t>(second.begin(), second.end()));
  EXPECT_EQ(load_credentials(store_, service_), (Credentials{"second@example.com", "two"}));
}

TEST_F(KeyringTest, ReadsAnItemStoredInTheLastingFormByAnyWriter) {
  // As an earlier version, or another implementation of the same mapping, leaves it.
  const SecretSchemaPtr schema(secret_schema_new(
      kSchemaName, SECRET_SCHEMA_NONE, "target", SECRET_SCHEMA_ATTRIBUTE_STRING, "service",
      SECRET_SCHEMA_ATTRIBUTE_STRING, "username", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr));
  const std::string target = "oxid-shop_login_credentials." + service_;
  GHashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("target"),
                      const_cast<char*>(target.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                      const_cast<char*>(service_.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("username"),
                      const_cast<char*>("oxid-shop_login_credentials"));
  // Written straight through libsecret with the same schema, attributes, label and UTF-16LE JSON,
  // not through LibsecretStore; load_credentials must still return this login.
  const SecretBytes secret = ascii_utf16le(R"({"username":"earlier@example.com","password":"p"})");
  const SecretValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                              static_cast<gssize>(secret.size()),
                                              "application/octet-stream"));
  const auto service = open_service();
  GError* raw = nullptr;
  // Stores into the default collection, with the target as the item's label.
  const gboolean stored = secret_service_store_sync(service.get(), schema.get(), attributes.get(),
                                                    SECRET_COLLECTION_DEFAULT, target.c_str(),
                                                    value.get(), nullptr, &raw);
  const GErrorPtr error(raw);
  ASSERT_TRUE(stored) << (error ? error->message : "refused");
  EXPECT_EQ(load_credentials(store_, service_), (Credentials{"earlier@example.com", "p"}));
}

// Deleting when nothing is stored fails with kNoEntry instead of succeeding. Another service name
// sees nothing of this one, and a second delete after a successful one fails with kNoEntry again.
TEST_F(KeyringTest, NothingSavedLoadsNothingAndDeletesNothing) {
  EXPECT_EQ(load_credentials(store_, service_), std::nullopt);
  const auto deleted = delete_credentials(store_, service_);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error(), StoreError::no_entry());
  EXPECT_EQ(deleted.error().to_error().rejection_text(), "no entry in the credential store");

  ASSERT_TRUE(save_credentials(store_, service_, "u", "p").has_value());
  EXPECT_EQ(load_credentials(store_, service_ + " other"), std::nullopt);
  EXPECT_TRUE(delete_credentials(store_, service_).has_value());
  EXPECT_EQ(load_credentials(store_, service_), std::nullopt);
  EXPECT_EQ(delete_credentials(store_, service_).error().kind, StoreErrorKind::kNoEntry);
}

// Four workers each save, load and delete their own service five times, while the main thread
// loads its own entry twenty times; every thread shares one store_.
TEST_F(KeyringTest, WorkersSaveAndDeleteWhileTheMainThreadLoads) {
  constexpr int kWorkers = 4;
  constexpr int kRounds = 5;
  std::vector<std::thread> workers;
  // One slot per worker, and each worker writes only its own slot, stopping at its first failure.
  // An empty slot means all rounds passed.
  std::vector<std::string> failures(kWorkers);
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      const std::string service = service_ + " " + std::to_string(w);
      for (int round = 0; round < kRounds; ++round) {
        const Credentials login{"user" + std::to_string(round), "pass" + std::to_string(w)};
        if (!save_credentials(store_, service, login.username, login.password)) {
          failures[w] = "save failed";
          return;
        }
        if (load_credentials(store_, service) != login) {
          failures[w] = "load after save differs";
          return;
        }
        if (!delete_credentials(store_, service)) {
          failures[w] = "delete failed";
          return;
        }
      }
    });
  }
  // No worker touches this service, so every load must return exactly this login, whatever the
  // workers are doing.
  ASSERT_TRUE(save_credentials(store_, service_, "main", "thread").has_value());
  for (int i = 0; i < kWorkers * kRounds; ++i) {
    EXPECT_EQ(load_credentials(store_, service_), (Credentials{"main", "thread"}));
  }
  // Joining before the failures are read also makes each worker's write to its slot visible to the
  // checks.
  for (std::thread& worker : workers) {
    worker.join();
  }
  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(failures[w], "") << "worker " << w;
  }
}

}  // namespace
}  // namespace velmora::credentials
