// The remembered login's JSON forms, its secret format and the entry's limits; nothing here
// touches a store.
#include "credentials/credentials.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "credentials/secret_store.h"
#include "credentials/secret_text.h"
#include "json/writer.h"

namespace velmora::credentials {
namespace {

TEST(CredentialsTextTest, StoredFormPutsUsernameFirstAndEscapesOnlyWhatJsonRequires) {
  struct Case {
    Credentials credentials;
    std::string text;
  };
  const Case cases[] = {
      {{"user@example.com", "pa\"ss"}, R"({"username":"user@example.com","password":"pa\"ss"})"},
      {{"a\\b", "\b\f\n\r\t\x01\x1f"},
       R"({"username":"a\\b","password":"\b\f\n\r\t\u0001\u001f"})"},
      {{"/ \x7f", "Gr\u00fc\u00dfe \U0001F600"},
       "{\"username\":\"/ \x7f\",\"password\":\"Gr\u00fc\u00dfe \U0001F600\"}"},
      {{"", ""}, R"({"username":"","password":""})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stored_credentials_text(c.credentials), c.text);
    const auto read = deserialize_credentials(c.text);
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().text();
    EXPECT_EQ(*read, c.credentials) << c.text;
  }
}

// Unlike the stored form, the page form comes out with its members sorted, so "password" comes
// before "username".
TEST(CredentialsTextTest, PageFormHasSortedMembers) {
  EXPECT_EQ(json::write(serialize_credentials({"user@example.com", "pa\"ss"})),
            R"({"password":"pa\"ss","username":"user@example.com"})");
}

// Accepted: either member order, a two-element array, unknown members even when repeated, and
// whitespace around the value. Errors give the line and the column of the character where reading
// stopped: for {"username":"u"} that is column 16, its closing brace, and for a repeated username
// it is column 26, the end of the second key.
TEST(CredentialsTextTest, ReadsEitherFormStrictly) {
  struct Case {
    std::string text;
    std::optional<Credentials> credentials;
    std::string error;  // with its position
  };
  const Credentials up{"u", "p"};
  const Case cases[] = {
      {R"({"username":"u","password":"p"})", up, ""},
      {R"({"password":"p","username":"u"})", up, ""},
      {R"(["u","p"])", up, ""},
      {R"({"note":{"x":[1,null]},"password":"p","username":"u","note":2})", up, ""},
      {" \t\r\n{\"username\":\"u\",\"password\":\"p\"} \r\n\t", up, ""},
      {R"({"username":"u"})", {}, "missing field `password` at line 1 column 16"},
      {R"({"password":"p"})", {}, "missing field `username` at line 1 column 16"},
      {R"({"username":"u","username":"v","password":"p"})",
       {},
       "duplicate field `username` at line 1 column 26"},
      {R"(["u","p","x"])", {}, "trailing characters at line 1 column 10"},
      {R"(["u"])",
       {},
       "invalid length 1, expected struct Credentials with 2 elements at line 1 column 5"},
      {"[]",
       {},
       "invalid length 0, expected struct Credentials with 2 elements at line 1 column 2"},
      {"null", {}, "invalid type: null, expected struct Credentials at line 1 column 4"},
      {R"("u")", {}, "invalid type: string \"u\", expected struct Credentials at line 1 column 3"},
      {R"({"username":1,"password":"p"})",
       {},
       "invalid type: integer `1`, expected a string at line 1 column 13"},
      {R"({"username":"u","password":null})",
       {},
       "invalid type: null, expected a string at line 1 column 31"},
      {std::string("{\"username\":\"u\",\"password\":\"p\"}\0", 32),
       {},
       "trailing characters at line 1 column 32"},
      {R"({"username":"u","password":"p"} x)", {}, "trailing characters at line 1 column 33"},
      {"", {}, "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    const auto read = deserialize_credentials(c.text);
    if (c.credentials) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().text();
      EXPECT_EQ(*read, *c.credentials) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error().text(), c.error) << c.text;
    }
  }
}

SecretBytes bytes(std::initializer_list<std::uint8_t> list) {
  return SecretBytes(list);
}

// U+00E4 becomes E4 00, and U+1F600 becomes the surrogate pair D83D DE00, written little-endian as
// 3D D8 00 DE.
TEST(SecretTextTest, IsUtf16LittleEndianWithoutTerminatorOrByteOrderMark) {
  EXPECT_EQ(encode_secret_text("{\"a\u00e4\U0001F600"),
            bytes({0x7B, 0x00, 0x22, 0x00, 0x61, 0x00, 0xE4, 0x00, 0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(encode_secret_text(""), SecretBytes());
}

TEST(SecretTextTest, DecodesOnlyWellFormedUtf16) {
  struct Case {
    std::string name;
    SecretBytes secret;
    std::optional<std::string> text;
    std::string error;
  };
  const std::string odd = "the stored secret has an odd number of bytes";
  const std::string unpaired = "the stored secret is not valid UTF-16";
  const Case cases[] = {
      {"text", bytes({0x7B, 0x00, 0xE4, 0x00, 0x3D, 0xD8, 0x00, 0xDE}), "{\u00e4\U0001F600", ""},
      {"empty", {}, "", ""},
      {"zero code unit kept", bytes({0x41, 0x00, 0x00, 0x00}), std::string("A\0", 2), ""},
      {"three bytes", bytes({0x7B, 0x00, 0x22}), {}, odd},
      {"one byte", bytes({0x7B}), {}, odd},
      {"lone leading surrogate", bytes({0x3D, 0xD8, 0x41, 0x00}), {}, unpaired},
      {"leading surrogate at the end", bytes({0x41, 0x00, 0x3D, 0xD8}), {}, unpaired},
      {"lone trailing surrogate", bytes({0x00, 0xDE, 0x41, 0x00}), {}, unpaired},
      {"surrogates swapped", bytes({0x00, 0xDE, 0x3D, 0xD8}), {}, unpaired},
  };
  for (const Case& c : cases) {
    const auto text = decode_secret_text(c.secret);
    if (c.text) {
      ASSERT_TRUE(text.has_value()) << c.name << ": " << text.error().message;
      EXPECT_EQ(*text, *c.text) << c.name;
    } else {
      ASSERT_FALSE(text.has_value()) << c.name;
      EXPECT_EQ(text.error().kind, StoreErrorKind::kBadEncoding) << c.name;
      EXPECT_EQ(text.error().message, c.error) << c.name;
    }
  }
}

// The target name joins the user name, a full stop and the service, and the alias stays empty.
TEST(StoreEntryTest, TargetNameIsUserNameFullStopService) {
  const auto entry = open_entry("Velmora Scanner", kEntryUserName);
  ASSERT_TRUE(entry.has_value()) << entry.error().message;
  EXPECT_EQ(entry->target_name, "oxid-shop_login_credentials.Velmora Scanner");
  EXPECT_EQ(entry->user_name, "oxid-shop_login_credentials");
  EXPECT_EQ(entry->service, "Velmora Scanner");
  EXPECT_EQ(entry->target_alias, "");
}

TEST(StoreEntryTest, LimitsAreCheckedInBytesOfUtf8) {
  const StoreEntry base{"S", "U", "U.S", "", "comment"};
  struct Case {
    std::string name;
    StoreEntry entry;
    std::optional<StoreError> error;
  };
  auto with = [&](auto change) {
    StoreEntry entry = base;
    change(entry);
    return entry;
  };
  // Two-byte characters, so that counting characters instead of bytes would pass.
  auto umlauts = [](std::size_t bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes / 2; ++i) {
      out += "\u00e4";
    }
    if (bytes % 2 != 0) {
      out += 'x';
    }
    return out;
  };
  // Limits in bytes: user name 513, target name 32767, alias and comment 256 each. Each is tried
  // at its limit and one byte over, and the target name may be neither empty nor invalid UTF-8.
  const Case cases[] = {
      {"ordinary", base, {}},
      {"user name at its limit", with([&](StoreEntry& e) { e.user_name = umlauts(513); }), {}},
      {"user name too long", with([&](StoreEntry& e) { e.user_name = umlauts(514); }),
       StoreError::too_long("the user name", 513)},
      {"empty target name", with([](StoreEntry& e) { e.target_name.clear(); }),
       StoreError::invalid("the target name is empty")},
      {"target name at its limit",
       with([&](StoreEntry& e) { e.target_name = umlauts(32767); }),
       {}},
      {"target name too long", with([&](StoreEntry& e) { e.target_name = umlauts(32768); }),
       StoreError::too_long("the target name", 32767)},
      {"alias at its limit", with([&](StoreEntry& e) { e.target_alias = umlauts(256); }), {}},
      {"alias too long", with([&](StoreEntry& e) { e.target_alias = umlauts(257); }),
       StoreError::too_long("the target alias", 256)},
      {"comment at its limit", with([&](StoreEntry& e) { e.comment = umlauts(256); }), {}},
      {"comment too long", with([&](StoreEntry& e) { e.comment = umlauts(257); }),
       StoreError::too_long("the comment", 256)},
      {"target name not UTF-8", with([](StoreEntry& e) { e.target_name = "U.\xff"; }),
       StoreError::invalid("the target name is not valid UTF-8")},
  };
  for (const Case& c : cases) {
    const auto checked = check_entry_limits(c.entry);
    if (c.error) {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error().message;
    }
  }
  // A too-long error reads as the field's name, then "is longer than", then the limit in bytes.
  EXPECT_EQ(StoreError::too_long("the comment", 256).to_error().rejection_text(),
            "the comment is longer than 256 bytes");
}

TEST(StoreEntryTest, OpeningChecksTheLimits) {
  // A 32767-byte service plus the user name and the full stop makes the target name longer than
  // 32767 bytes, so open_entry itself returns the error.
  const auto entry = open_entry(std::string(32767, 's'), kEntryUserName);
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error(), StoreError::too_long("the target name", 32767));
}

}  // namespace
}  // namespace velmora::credentials
