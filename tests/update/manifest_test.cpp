/*
 * Runs read_manifest on JSON text for a given platform name. describe flattens a success into one
 * line holding every field that was read, and a failure into its rejection text, so each table
 * case compares a single string. The first table shows which release is chosen when a platform
 * entry and top-level url and signature fields are both present, and that unknown fields are
 * ignored. The second table pins the exact message for each kind of bad input, including the
 * dotted field path inside platforms.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::update {
namespace {

// The three fields that every manifest needs. manifest_with builds on them, so each case spells
// out only the members it changes.
constexpr std::string_view kHead =
    R"("version": "1.0.1", "notes": "Fixes", "pub_date": "2024-05-01T10:00:00Z")";

std::string manifest_with(std::string_view members) {
  // The comma is added only when members is non-empty, so manifest_with("") still gives a valid
  // object holding the head alone.
  return "{" + std::string(kHead) + (members.empty() ? "" : ", ") + std::string(members) + "}";
}

// A complete entry for this platform, used where a case needs the release lookup to succeed so
// that a later field is what fails.
constexpr std::string_view kLinuxEntry =
    R"("platforms": {"linux-x86_64": {"url": "https://u/p.zip", "signature": "c2ln"}})";

std::string describe(const Expected<Manifest>& manifest) {
  if (!manifest) {
    return manifest.error().rejection_text();
  }
  // The flag prints as "elevated" or "plain", so each case also shows whether with_elevated_task
  // was taken from the release that was chosen.
  return manifest->version.to_string() + " | " + manifest->notes + " | " + manifest->pub_date +
         " | " + manifest->release.url + " | " + manifest->release.signature + " | " +
         (manifest->release.with_elevated_task ? "elevated" : "plain");
}

TEST(ManifestTest, ReadsTheReleaseOfThisPlatform) {
  // Every platform string in the tables below assumes that this is the build platform.
  EXPECT_EQ(kPlatformName, "linux-x86_64");
  struct Case {
    std::string name;
    std::string text;
    // The describe line expected. Empty notes show up as two spaces between the bars.
    std::string read;
  };
  // In the first case the leading v is dropped from the version. The windows entry's numeric url
  // is never checked, because only the requested platform's entry is read. The leap second 60, the
  // fraction and the +01:00 offset are accepted, and pub_date is kept exactly as written,
  // lower-case t and z included. The year 2000 passes because it is divisible by 400.
  const std::vector<Case> cases = {
      {"platform entry",
       R"({"version": "v1.2.3-beta.1+build.7", "notes": "Line one\nLine two", "pub_date": "2024-02-29T23:59:60.123+01:00",
           "platforms": {"windows-x86_64": {"url": 1}, "linux-x86_64": {"url": "https://u/p.zip", "signature": "c2ln",
           "with_elevated_task": true, "size": 10}}, "extra": [1, {"a": null}]})",
       "1.2.3-beta.1+build.7 | Line one\nLine two | 2024-02-29T23:59:60.123+01:00 | "
       "https://u/p.zip | c2ln | elevated"},
      {"top level", manifest_with(R"("url": "https://u/top.zip", "signature": "dG9w")"),
       "1.0.1 | Fixes | 2024-05-01T10:00:00Z | https://u/top.zip | dG9w | plain"},
      {"top level with a platforms map for others",
       manifest_with(
           R"("url": "https://u/top.zip", "signature": "dG9w", "with_elevated_task": true, "platforms": {"windows-x86_64": {}})"),
       "1.0.1 | Fixes | 2024-05-01T10:00:00Z | https://u/top.zip | dG9w | elevated"},
      {"platform entry before the top level",
       manifest_with(std::string(kLinuxEntry) +
                     R"(, "url": "https://u/top.zip", "signature": "dG9w")"),
       "1.0.1 | Fixes | 2024-05-01T10:00:00Z | https://u/p.zip | c2ln | plain"},
      {"leap day of a year divisible by 400",
       R"({"version": "1.0.1", "notes": "", "pub_date": "2000-02-29T00:00:00Z", "url": "u", "signature": "s"})",
       "1.0.1 |  | 2000-02-29T00:00:00Z | u | s | plain"},
      {"lower-case t and z",
       R"({"version": "1.0.1", "notes": "", "pub_date": "2024-05-01t10:00:00z", "url": "u", "signature": "s"})",
       "1.0.1 |  | 2024-05-01t10:00:00z | u | s | plain"},
  };
  for (const Case& c : cases) {
    // Every case is read for linux-x86_64. In the fourth case the platform entry's url and
    // signature win over the top-level ones even though both are present. In the second and third
    // cases the top level serves, because no linux entry exists.
    EXPECT_EQ(describe(read_manifest(c.text, "linux-x86_64")), c.read) << c.name;
  }
  // The platform argument, not the build platform, picks the entry: this manifest is refused for
  // linux-x86_64 in the rejection table but reads here for windows-x86_64.
  EXPECT_EQ(describe(read_manifest(
                manifest_with(R"("platforms": {"windows-x86_64": {"url": "w", "signature": "s"}})"),
                "windows-x86_64")),
            "1.0.1 | Fixes | 2024-05-01T10:00:00Z | w | s | plain");
}

TEST(ManifestTest, RejectsMalformedManifests) {
  struct Case {
    std::string name;
    std::string text;
    // The full text expected, including the "invalid update manifest: " prefix that every case
    // shares.
    std::string rejection;
  };
  // A single lower-case v is stripped before the version is checked, so "vv1.0.1" is reported as
  // v1.0.1, while "V1.0.1" is not stripped. 2023 is not a leap year, and 2100 is a century year
  // not divisible by 400, so both February 29 dates fail. A platform entry without a signature
  // does not fall back to the top-level one. Top-level fields are still type-checked when the
  // platform entry is the one used.
  const std::vector<Case> cases = {
      {"not JSON", "<html>404</html>",
       "invalid update manifest: expected value at line 1 column 1"},
      {"empty", "", "invalid update manifest: EOF while parsing a value at line 1 column 0"},
      {"not an object", "[1]", "invalid update manifest: invalid type: sequence, expected a map"},
      {"missing version", R"({"notes": "", "pub_date": "2024-05-01T10:00:00Z"})",
       "invalid update manifest: missing field `version`"},
      {"numeric version", R"({"version": 2})",
       "invalid update manifest: field `version`: invalid type: integer `2`, expected a string"},
      {"short version", R"({"version": "1.1", "notes": "", "pub_date": "2024-05-01T10:00:00Z"})",
       "invalid update manifest: field `version`: invalid semantic version: 1.1"},
      {"upper-case V", R"({"version": "V1.0.1"})",
       "invalid update manifest: field `version`: invalid semantic version: V1.0.1"},
      {"two v", R"({"version": "vv1.0.1"})",
       "invalid update manifest: field `version`: invalid semantic version: v1.0.1"},
      {"missing notes", R"({"version": "1.0.1", "pub_date": "2024-05-01T10:00:00Z"})",
       "invalid update manifest: missing field `notes`"},
      {"null notes", R"({"version": "1.0.1", "notes": null})",
       "invalid update manifest: field `notes`: invalid type: null, expected a string"},
      {"missing date", R"({"version": "1.0.1", "notes": ""})",
       "invalid update manifest: missing field `pub_date`"},
      {"date without offset",
       R"({"version": "1.0.1", "notes": "", "pub_date": "2024-05-01T10:00:00"})",
       "invalid update manifest: field `pub_date`: invalid RFC 3339 date-time: "
       "2024-05-01T10:00:00"},
      {"date only", R"({"version": "1.0.1", "notes": "", "pub_date": "2024-05-01"})",
       "invalid update manifest: field `pub_date`: invalid RFC 3339 date-time: 2024-05-01"},
      {"space for T", R"({"version": "1.0.1", "notes": "", "pub_date": "2024-05-01 10:00:00Z"})",
       "invalid update manifest: field `pub_date`: invalid RFC 3339 date-time: 2024-05-01 "
       "10:00:00Z"},
      {"no leap day", R"({"version": "1.0.1", "notes": "", "pub_date": "2023-02-29T10:00:00Z"})",
       "invalid update manifest: field `pub_date`: invalid RFC 3339 date-time: "
       "2023-02-29T10:00:00Z"},
      {"no leap day in a century year",
       R"({"version": "1.0.1", "notes": "", "pub_date": "2100-02-29T10:00:00Z"})",
       "invalid update manifest: field `pub_date`: invalid RFC 3339 date-time: "
       "2100-02-29T10:00:00Z"},
      {"hour 24", R"({"version": "1.0.1", "notes": "", "pub_date": "2024-05-01T24:00:00Z"})",
       "invalid update manifest: field `pub_date`: invalid RFC 3339 date-time: "
       "2024-05-01T24:00:00Z"},
      {"empty fraction",
       R"({"version": "1.0.1", "notes": "", "pub_date": "2024-05-01T10:00:00.Z"})",
       "invalid update manifest: field `pub_date`: invalid RFC 3339 date-time: "
       "2024-05-01T10:00:00.Z"},
      {"offset without colon",
       R"({"version": "1.0.1", "notes": "", "pub_date": "2024-05-01T10:00:00+0100"})",
       "invalid update manifest: field `pub_date`: invalid RFC 3339 date-time: "
       "2024-05-01T10:00:00+0100"},
      {"missing platform entry",
       manifest_with(R"("platforms": {"windows-x86_64": {"url": "w", "signature": "s"}})"),
       "invalid update manifest: no release for platform `linux-x86_64`"},
      {"no release at all", manifest_with(R"("with_elevated_task": true)"),
       "invalid update manifest: no release for platform `linux-x86_64`"},
      {"platforms not a map", manifest_with(R"("platforms": [])"),
       "invalid update manifest: field `platforms`: invalid type: sequence, expected a map"},
      {"entry not a map", manifest_with(R"("platforms": {"linux-x86_64": "u"})"),
       "invalid update manifest: field `platforms.linux-x86_64`: invalid type: string \"u\", "
       "expected a map"},
      {"entry without signature",
       manifest_with(R"("platforms": {"linux-x86_64": {"url": "u"}}, "signature": "s")"),
       "invalid update manifest: missing field `platforms.linux-x86_64.signature`"},
      {"entry url a number",
       manifest_with(R"("platforms": {"linux-x86_64": {"url": 5, "signature": "s"}})"),
       "invalid update manifest: field `platforms.linux-x86_64.url`: invalid type: integer `5`, "
       "expected a string"},
      {"entry flag a string",
       manifest_with(
           R"("platforms": {"linux-x86_64": {"url": "u", "signature": "s", "with_elevated_task": "yes"}})"),
       "invalid update manifest: field `platforms.linux-x86_64.with_elevated_task`: invalid type: "
       "string \"yes\", expected a boolean"},
      {"top level without url", manifest_with(R"("signature": "s")"),
       "invalid update manifest: missing field `url`"},
      {"top level signature null",
       manifest_with(std::string(kLinuxEntry) + R"(, "signature": null)"),
       "invalid update manifest: field `signature`: invalid type: null, expected a string"},
      {"trailing text", manifest_with(kLinuxEntry) + " x",
       "invalid update manifest: trailing characters at line 1 column " +
           std::to_string(manifest_with(kLinuxEntry).size() + 2)},
  };
  for (const Case& c : cases) {
    // In the trailing-text case, an N-character manifest is followed by a space and then x, which
    // sits at zero-based index N+1, that is column N+2 counting from 1.
    EXPECT_EQ(describe(read_manifest(c.text, "linux-x86_64")), c.rejection) << c.name;
  }
}

}  // namespace
}  // namespace velmora::update
