/*
 * Converts the remembered login between its stored form, compact JSON encoded as secret bytes, and
 * the JSON object sent to pages. It also saves, loads and deletes that login in the secret store
 * under one entry per service. Temporary plaintext copies are overwritten after use.
 */
#include "credentials/credentials.h"

#include <array>
#include <cstring>
#include <utility>

#include "credentials/secret_text.h"
#include "json/record.h"
#include "json/writer.h"
#include "support/text.h"

namespace velmora::credentials {
namespace {

constexpr std::array kCredentialsFields = {
    json::RecordField<Credentials>{"username", &Credentials::username},
    json::RecordField<Credentials>{"password", &Credentials::password},
};
constexpr json::RecordLayout<Credentials> kCredentials{
    "struct Credentials", "struct Credentials with 2 elements", kCredentialsFields};

void wipe(std::string& text) noexcept {
  // explicit_bzero cannot be optimised away as a dead store, as a plain memset just before
  // destruction can be.
  explicit_bzero(text.data(), text.size());
}

}  // namespace

std::string stored_credentials_text(const Credentials& credentials) {
  // Written by hand rather than through serialize_credentials, so that username stays first
  // instead of being sorted.
  std::string text = "{\"username\":";
  json::write_string(text, credentials.username);
  text += ",\"password\":";
  json::write_string(text, credentials.password);
  text += '}';
  return text;
}

json::Value serialize_credentials(const Credentials& credentials) {
  return json::Value::object(
      {{"username", credentials.username}, {"password", credentials.password}});
}

Expected<Credentials, json::ReadError> deserialize_credentials(std::string_view text) {
  return json::read_record(text, kCredentials);
}

Expected<void, StoreError> save_credentials(SecretStore& store, std::string_view service,
                                            std::string_view username, std::string_view password) {
  // Checked before the entry is opened, so invalid text never reaches the store and an earlier
  // entry stays as it was.
  if (!is_valid_utf8(username) || !is_valid_utf8(password)) {
    return unexpected(StoreError::invalid("the login is not valid UTF-8"));
  }
  auto entry = open_entry(service, kEntryUserName);
  if (!entry) {
    return unexpected(std::move(entry).error());
  }
  std::string text =
      stored_credentials_text(Credentials{std::string(username), std::string(password)});
  const SecretBytes secret = encode_secret_text(text);
  // Wiped right after encoding so the plaintext JSON does not linger in freed memory.
  wipe(text);
  return store.write(*entry, secret);
}

Expected<void, StoreError> delete_credentials(SecretStore& store, std::string_view service) {
  return open_entry(service, kEntryUserName).and_then([&](const StoreEntry& entry) {
    return store.remove(entry);
  });
}

std::optional<Credentials> load_credentials(SecretStore& store, std::string_view service) {
  auto entry = open_entry(service, kEntryUserName);
  if (!entry) {
    return std::nullopt;
  }
  const auto secret = store.read(*entry);
  if (!secret) {
    return std::nullopt;
  }
  auto text = decode_secret_text(*secret);
  if (!text) {
    return std::nullopt;
  }
  auto credentials = deserialize_credentials(*text);
  // Wiped before the parse result is checked, so the decoded text is cleared whether parsing
  // succeeded or not.
  wipe(*text);
  if (!credentials) {
    return std::nullopt;
  }
  return std::move(*credentials);
}

}  // namespace velmora::credentials
