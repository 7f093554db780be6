/*
 * Reads the JSON update manifest. version, notes and pub_date are required strings. The release
 * (url, signature and an optional with_elevated_task) comes from the `platforms` entry for the
 * given platform when there is one, otherwise from the top-level fields. Lookups go through
 * optional_member and required_member, which check each field's type and name its dotted path in
 * errors; every error is wrapped under the same "invalid update manifest" message.
 */
#include "update/manifest.h"

#include <optional>
#include <tuple>
#include <utility>

#include "json/error.h"
#include "json/reader.h"

namespace velmora::update {
namespace {

constexpr std::string_view kInvalidManifest = "invalid update manifest";

Unexpected<Error> malformed(std::string cause) {
  return unexpected(Error(std::string(kInvalidManifest), {std::move(cause)}));
}

// Builds the dotted path used in messages: path "platforms.p" and key "url" give
// "platforms.p.url", and an empty path gives the key alone.
std::string field_name(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
}

enum class Type { kString, kBool, kObject };

bool has_type(const json::Value& value, Type type) {
  switch (type) {
    case Type::kString:
      return value.is_string();
    case Type::kBool:
      return value.is_bool();
    case Type::kObject:
      return value.is_object();
  }
  // Reached only for a value outside the enumerators.
  return false;
}

std::string_view expected_text(Type type) {
  switch (type) {
    case Type::kString:
      return "a string";
    case Type::kBool:
      return "a boolean";
    case Type::kObject:
      return "a map";
  }
  return "";
}

// The member `key` of `object` when present, checked for its type; nullptr when absent.
Expected<const json::Value*> optional_member(const json::Value& object, std::string_view path,
                                             std::string_view key, Type type) {
  // A member of the wrong type is an error even though it is optional; an absent member yields
  // nullptr as a success.
  const json::Value* value = object.find(key);
  if (value != nullptr && !has_type(*value, type)) {
    return malformed("field `" + field_name(path, key) +
                     "`: " + json::invalid_type(*value, expected_text(type)));
  }
  return value;
}

Expected<const json::Value*> required_member(const json::Value& object, std::string_view path,
                                             std::string_view key, Type type) {
  Expected<const json::Value*> value = optional_member(object, path, key, type);
  // A type error from optional_member passes through unchanged; only a success holding nullptr
  // becomes a missing-field error.
  if (value && *value == nullptr) {
    return malformed("missing field `" + field_name(path, key) + "`");
  }
  return value;
}

bool two_digits(std::string_view text, std::size_t at, int& out) {
  // Bounds are checked here, so callers can probe positions past the end of the text.
  if (at + 2 > text.size()) {
    return false;
  }
  const char a = text[at];
  const char b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') {
    return false;
  }
  out = (a - '0') * 10 + (b - '0');
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: a year divisible by 4 but not by 100, or divisible by 400, is a leap year, so
  // 2100 gets a 28-day February. month must be 1 to 12, which the caller tests before calling
  // thanks to short-circuiting.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// date-time of RFC 3339: full-date "T" full-time, "T" and "Z" in either case.
bool is_rfc3339_date_time(std::string_view text) {
  int century = 0;
  int year_in_century = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  // The size test comes after the first two digit pairs, which check bounds themselves, and before
  // any direct index, so every index up to 18 is in range.
  if (!two_digits(text, 0, century) || !two_digits(text, 2, year_in_century) || text.size() < 19 ||
      text[4] != '-' || !two_digits(text, 5, month) || text[7] != '-' ||
      !two_digits(text, 8, day) || (text[10] != 'T' && text[10] != 't') ||
      !two_digits(text, 11, hour) || text[13] != ':' || !two_digits(text, 14, minute) ||
      text[16] != ':' || !two_digits(text, 17, second)) {
    return false;
  }
  const int year = century * 100 + year_in_century;
  // A second of 60 is a leap second.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return false;
  }
  std::size_t at = 19;
  // A fraction, if present, needs at least one digit after the point; any number of digits is
  // accepted.
  if (at < text.size() && text[at] == '.') {
    const std::size_t first_digit = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      ++at;
    }
    if (at == first_digit) {
      return false;
    }
  }
  // What remains must be exactly "Z", "z" or a six-character offset such as "+05:30"; any other
  // trailing text fails.
  const std::string_view offset = text.substr(at);
  if (offset == "Z" || offset == "z") {
    return true;
  }
  int offset_hour = 0;
  int offset_minute = 0;
  return offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') &&
         two_digits(offset, 1, offset_hour) && offset[3] == ':' &&
         two_digits(offset, 4, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

// The release fields of `object`; each is checked for its type where it stands.
struct ReleaseFields {
  const json::Value* url = nullptr;
  const json::Value* signature = nullptr;
  const json::Value* with_elevated_task = nullptr;
};

Expected<ReleaseFields> read_release_fields(const json::Value& object, std::string_view path) {
  ReleaseFields fields;
  // Each tuple pairs a key and a type with a pointer to the field it fills; an absent member
  // leaves its field at nullptr.
  for (auto [key, type, out] :
       {std::tuple{"url", Type::kString, &fields.url},
        std::tuple{"signature", Type::kString, &fields.signature},
        std::tuple{"with_elevated_task", Type::kBool, &fields.with_elevated_task}}) {
    Expected<const json::Value*> value = optional_member(object, path, key, type);
    if (!value) {
      return unexpected(std::move(value).error());
    }
    *out = *value;
  }
  return fields;
}

Expected<Release> complete_release(const ReleaseFields& fields, std::string_view path) {
  // url and signature are both required, while with_elevated_task defaults to false when absent.
  for (auto [key, value] :
       {std::pair{"url", fields.url}, std::pair{"signature", fields.signature}}) {
    if (value == nullptr) {
      return malformed("missing field `" + field_name(path, key) + "`");
    }
  }
  Release release;
  release.url = fields.url->as_string();
  release.signature = fields.signature->as_string();
  release.with_elevated_task =
      fields.with_elevated_task != nullptr && fields.with_elevated_task->as_bool();
  return release;
}

}  // namespace

Expected<Manifest> read_manifest(std::string_view text, std::string_view platform) {
  Expected<json::Value, json::ReadError> parsed = json::parse(text);
  if (!parsed) {
    return malformed(parsed.error().text());
  }
  const json::Value& root = *parsed;
  if (!root.is_object()) {
    return malformed(json::invalid_type(root, "a map"));
  }

  Manifest manifest;
  Expected<const json::Value*> version = required_member(root, "", "version", Type::kString);
  if (!version) {
    return unexpected(std::move(version).error());
  }
  std::string_view version_text = (*version)->as_string();
  // One leading 'v' is dropped, so "v1.2.3" parses as 1.2.3.
  if (version_text.starts_with('v')) {
    version_text.remove_prefix(1);
  }
  Expected<SemanticVersion> parsed_version = SemanticVersion::parse(version_text);
  if (!parsed_version) {
    return malformed("field `version`: " + parsed_version.error().message());
  }
  manifest.version = std::move(*parsed_version);

  Expected<const json::Value*> notes = required_member(root, "", "notes", Type::kString);
  if (!notes) {
    return unexpected(std::move(notes).error());
  }
  manifest.notes = (*notes)->as_string();

  Expected<const json::Value*> pub_date = required_member(root, "", "pub_date", Type::kString);
  if (!pub_date) {
    return unexpected(std::move(pub_date).error());
  }
  manifest.pub_date = (*pub_date)->as_string();
  if (!is_rfc3339_date_time(manifest.pub_date)) {
    return malformed("field `pub_date`: invalid RFC 3339 date-time: " + manifest.pub_date);
  }

  // The top-level release fields are type-checked even when a platform entry will be used, so a
  // wrongly typed top-level url fails the whole manifest.
  Expected<ReleaseFields> top_level = read_release_fields(root, "");
  if (!top_level) {
    return unexpected(std::move(top_level).error());
  }
  Expected<const json::Value*> platforms = optional_member(root, "", "platforms", Type::kObject);
  if (!platforms) {
    return unexpected(std::move(platforms).error());
  }
  const json::Value* entry = nullptr;
  const std::string entry_path = "platforms." + std::string(platform);
  // A `platforms` map without this platform's key is not an error; the top-level fields are then
  // used.
  if (*platforms != nullptr) {
    Expected<const json::Value*> found =
        optional_member(**platforms, "platforms", platform, Type::kObject);
    if (!found) {
      return unexpected(std::move(found).error());
    }
    entry = *found;
  }

  Expected<Release> release = Release{};
  if (entry != nullptr) {
    Expected<ReleaseFields> fields = read_release_fields(*entry, entry_path);
    if (!fields) {
      return unexpected(std::move(fields).error());
    }
    release = complete_release(*fields, entry_path);
  } else if (top_level->url != nullptr || top_level->signature != nullptr) {
    release = complete_release(*top_level, "");
  } else {
    return malformed("no release for platform `" + std::string(platform) + "`");
  }
  if (!release) {
    return unexpected(std::move(release).error());
  }
  manifest.release = std::move(*release);
  return manifest;
}

}  // namespace velmora::update
