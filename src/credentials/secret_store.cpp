/*
 * Builds the store's errors and entries, and guards the public store calls. open_entry derives the
 * target name and comment from the service and user name. check_entry_limits tests each text for
 * its byte limit and for UTF-8. write, read and remove run that check, and write also checks the
 * secret's size, before passing the entry to the backend's virtual *_impl. An entry that fails the
 * check reaches no backend through these calls.
 */
#include "credentials/secret_store.h"

#include <utility>

#include "support/text.h"

#ifndef VELMORA_VERSION
#error "VELMORA_VERSION must name the program's version"
#endif

namespace velmora::credentials {

StoreError StoreError::no_entry() {
  return {StoreErrorKind::kNoEntry, "no entry in the credential store", "", 0};
}

StoreError StoreError::unreachable(std::string detail) {
  return {StoreErrorKind::kUnreachable, "the credential store cannot be reached", std::move(detail),
          0};
}

StoreError StoreError::platform_failure(int code, std::string detail) {
  return {StoreErrorKind::kPlatformFailure,
          "the credential store failed with code " + std::to_string(code), std::move(detail), code};
}

StoreError StoreError::too_long(std::string_view what, std::size_t limit_bytes) {
  return {StoreErrorKind::kTooLong,
          std::string(what) + " is longer than " + std::to_string(limit_bytes) + " bytes", "", 0};
}

StoreError StoreError::invalid(std::string message) {
  return {StoreErrorKind::kInvalid, std::move(message), "", 0};
}

StoreError StoreError::bad_encoding(std::string message) {
  return {StoreErrorKind::kBadEncoding, std::move(message), "", 0};
}

// Errors with an empty detail become a bare Error; otherwise the platform's detail is attached as
// its cause.
Error StoreError::to_error() const {
  if (detail.empty()) {
    return Error(message);
  }
  return Error(message, {detail});
}

Expected<StoreEntry, StoreError> open_entry(std::string_view service, std::string_view user_name) {
  StoreEntry entry;
  entry.service = service;
  entry.user_name = user_name;
  // For user "alice" and service "shop", the target name is "alice.shop".
  entry.target_name = std::string(user_name) + "." + std::string(service);
  entry.comment = "velmora credentials " VELMORA_VERSION ", service " + std::string(service) +
                  ", user " + std::string(user_name);
  // Limits are checked on the assembled entry, so a long service can make the comment fail even
  // when each name fits.
  return check_entry_limits(entry).transform([&] { return std::move(entry); });
}

Expected<void, StoreError> check_entry_limits(const StoreEntry& entry) {
  // Checked before any length. Entries from open_entry always contain ".", so only hand-built
  // entries reach this.
  if (entry.target_name.empty()) {
    return unexpected(StoreError::invalid("the target name is empty"));
  }
  struct Limited {
    std::string_view what;
    const std::string& text;
    std::size_t limit_bytes;
  };
  const Limited limited[] = {
      {"the user name", entry.user_name, kMaxUserNameBytes},
      {"the target name", entry.target_name, kMaxTargetNameBytes},
      {"the target alias", entry.target_alias, kMaxTargetAliasBytes},
      {"the comment", entry.comment, kMaxCommentBytes},
      // The service is part of the target name; checked for its text only.
      {"the service", entry.service, kMaxTargetNameBytes},
  };
  // The first failing field stops the loop. Length comes before encoding, so a 514-byte user name
  // that is not UTF-8 reports kTooLong with 513.
  for (const Limited& field : limited) {
    if (field.text.size() > field.limit_bytes) {
      return unexpected(StoreError::too_long(field.what, field.limit_bytes));
    }
    if (!is_valid_utf8(field.text)) {
      return unexpected(StoreError::invalid(std::string(field.what) + " is not valid UTF-8"));
    }
  }
  return {};
}

Expected<void, StoreError> SecretStore::write(const StoreEntry& entry,
                                              std::span<const std::uint8_t> secret) {
  auto checked = check_entry_limits(entry);
  if (!checked) {
    return checked;
  }
  // Only the size of the secret is limited; its bytes need not be UTF-8.
  if (secret.size() > kMaxSecretBytes) {
    return unexpected(StoreError::too_long("the secret", kMaxSecretBytes));
  }
  return write_impl(entry, secret);
}

Expected<SecretBytes, StoreError> SecretStore::read(const StoreEntry& entry) {
  // The backend runs only if the check succeeds; otherwise the check's error is returned
  // unchanged.
  return check_entry_limits(entry).and_then([&] { return read_impl(entry); });
}

Expected<void, StoreError> SecretStore::remove(const StoreEntry& entry) {
  return check_entry_limits(entry).and_then([&] { return remove_impl(entry); });
}

}  // namespace velmora::credentials
