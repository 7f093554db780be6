// The remembered shop login: one entry in the platform's secret store holding `Credentials` as
// compact JSON text, "username" first, in UTF-16LE.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "credentials/secret_store.h"
#include "json/error.h"
#include "json/value.h"
#include "support/expected.h"

namespace velmora::credentials {

struct Credentials {
  std::string username;
  std::string password;
  friend bool operator==(const Credentials&, const Credentials&) = default;
};

// The entry's user name; its target name is this, a full stop and the service (product name).
inline constexpr std::string_view kEntryUserName = "oxid-shop_login_credentials";

// The form kept in the store: {"username":…,"password":…} in that order, without white space.
std::string stored_credentials_text(const Credentials& credentials);

// The form handed to the pages: an object whose members go out sorted.
json::Value serialize_credentials(const Credentials& credentials);

// Either stored form, read strictly: an object, or an array of the two strings.
Expected<Credentials, json::ReadError> deserialize_credentials(std::string_view text);

// `username` and `password` must be valid UTF-8. A login whose stored text exceeds the secret's
// limit fails with kTooLong and leaves an earlier entry as it was.
Expected<void, StoreError> save_credentials(SecretStore& store, std::string_view service,
                                            std::string_view username, std::string_view password);

// Fails with kNoEntry when nothing was saved.
Expected<void, StoreError> delete_credentials(SecretStore& store, std::string_view service);

// Nothing when there is no entry or it cannot be read, decoded or parsed; such an entry is left
// in place for the next save to replace.
std::optional<Credentials> load_credentials(SecretStore& store, std::string_view service);

}  // namespace velmora::credentials
