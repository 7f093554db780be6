/*
 * Tests Config::build and OpenUrlPolicy. build checks the version as a semantic version, the
 * identifier in reverse-domain form, an icon of exactly 256 by 256 RGBA pixels, a non-zero window
 * size and the open-address pattern. The OpenUrlPolicy tests match addresses against the
 * contract's pattern. product_values is a valid baseline, and each failing case changes one field
 * of it, so the error can only come from that field.
 */
#include "shell/config.h"

#include <gtest/gtest.h>

#include <vector>

#include "contract/open_url_pattern.h"
#include "shell/window_icon.h"

namespace velmora::shell {
namespace {

ConfigValues product_values() {
  WindowSettings window;
  window.title = "Velmora Scanner";
  window.icon_rgba = window_icon_rgba();
  // The fields are positional, in ConfigValues order. Only the window's title and icon are set
  // here, so the other window values checked below come from WindowSettings or from build.
  return ConfigValues{"Velmora Scanner",
                      "1.0.0",
                      "you",
                      "one line",
                      "com.velmora.scanner",
                      window,
                      std::string(contract::kOpenUrlPattern),
                      {}};
}

TEST(ConfigTest, BuildsThePackageInformationAndKeepsTheWindow) {
  const Expected<Config> config = Config::build(product_values());
  ASSERT_TRUE(config) << config.error().rejection_text();
  EXPECT_EQ(config->package_info().name, "Velmora Scanner");
  EXPECT_EQ(config->package_info().version, SemanticVersion::parse("1.0.0").value());
  EXPECT_EQ(config->package_info().authors, "you");
  EXPECT_EQ(config->identifier(), "com.velmora.scanner");
  const WindowSettings& window = config->window();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.first_page, "index.html");
  EXPECT_EQ(std::make_pair(window.inner_width, window.inner_height), std::make_pair(1000, 550));
  EXPECT_FALSE(window.resizable);
  EXPECT_TRUE(window.decorated && window.visible && window.focused && window.accept_dropped_files);
  // 262144 is 256 × 256 pixels × 4 bytes.
  EXPECT_EQ(window.icon_rgba.size(), 262144u);
}

TEST(ConfigTest, AMalformedConstantFailsTheBuild) {
  struct Case {
    const char* name;
    void (*change)(ConfigValues&);
    std::string text;
  };
  // static because the case lambdas convert to plain function pointers and cannot capture. 16 × 16
  // × 4 is the 1024 bytes named in the expected text.
  static const std::vector<std::uint8_t> small_icon(16 * 16 * 4);
  const Case cases[] = {
      {"version", [](ConfigValues& v) { v.version = "1.0"; },
       "invalid version `1.0`: invalid semantic version: 1.0"},
      {"version with v", [](ConfigValues& v) { v.version = "v1.0.0"; },
       "invalid version `v1.0.0`: invalid semantic version: v1.0.0"},
      {"identifier", [](ConfigValues& v) { v.identifier = "velmora"; },
       "invalid application identifier `velmora`: expected reverse-domain form such as "
       "com.example.product"},
      {"identifier with a folder", [](ConfigValues& v) { v.identifier = "../com.velmora"; },
       "invalid application identifier `../com.velmora`: expected reverse-domain form such as "
       "com.example.product"},
      {"icon", [](ConfigValues& v) { v.window.icon_rgba = small_icon; },
       "invalid window icon: expected 256 by 256 RGBA pixels (262144 bytes), got 1024 bytes"},
      {"size", [](ConfigValues& v) { v.window.inner_height = 0; }, "invalid window size 1000 by 0"},
  };
  for (const Case& failing : cases) {
    ConfigValues values = product_values();
    failing.change(values);
    const Expected<Config> config = Config::build(std::move(values));
    ASSERT_FALSE(config) << failing.name;
    EXPECT_EQ(config.error().rejection_text(), failing.text) << failing.name;
  }
}

TEST(ConfigTest, AMalformedPatternFailsWithTheCompilersReason) {
  ConfigValues values = product_values();
  values.open_url_pattern = "^(https://";
  const Expected<Config> config = Config::build(std::move(values));
  ASSERT_FALSE(config);
  // The message names the pattern. The regex compiler's reason is kept as the one cause, and it is
  // only checked to be non-empty because its wording belongs to that library.
  EXPECT_EQ(config.error().message(), "invalid pattern of addresses to open `^(https://`");
  ASSERT_EQ(config.error().causes().size(), 1u);
  EXPECT_FALSE(config.error().causes()[0].empty());
}

TEST(ConfigTest, IdentifiersInReverseDomainForm) {
  for (const char* good : {"com.velmora.scanner", "org.example.app_2", "de.a-b.c"}) {
    ConfigValues values = product_values();
    values.identifier = good;
    EXPECT_TRUE(Config::build(std::move(values))) << good;
  }
  // These are refused: empty labels or dots alone, leading or trailing dots, slashes and
  // backslashes, blanks, and letters outside ASCII.
  for (const char* bad : {"", ".", "com.", ".com.x", "com..x", "com/velmora.x", "com.vel mora",
                          "com.velmora\\x", "..", "com.velmora.scänner"}) {
    ConfigValues values = product_values();
    values.identifier = bad;
    EXPECT_FALSE(Config::build(std::move(values))) << bad;
  }
}

TEST(OpenUrlPolicyTest, OnlyAddressesThatMatchThePattern) {
  const Expected<OpenUrlPolicy> policy =
      OpenUrlPolicy::compile(std::string(contract::kOpenUrlPattern));
  ASSERT_TRUE(policy);
  // The scheme must match in case and start the text. "tel:" takes digits without "+", and neither
  // "ftp", "file" nor "javascript" is listed.
  const std::pair<const char*, bool> cases[] = {
      {"https://shop.velmora.example/warenkorb/?force_sid=abc", true},
      {"https://shop.velmora.example/en/cart/?force_sid=abc", true},
      {"http://example.org", true},
      {"mailto:help@example.org", true},
      {"tel:0049301234", true},
      {"https://ab", true},
      {"https://a", false},  // one word character and then at least one more of anything
      {"https://", false},
      {"https:///etc/passwd", false},
      {"tel:+49301234", false},
      {"ftp://files.example.org", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.org", false},
      {" https://example.org", false},
      {"xhttps://example.org", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(policy->allows(url), allowed) << url;
  }
}

TEST(OpenUrlPolicyTest, WordCharactersAreUnicodeAndAnyLengthIsSafe) {
  const Expected<OpenUrlPolicy> policy =
      OpenUrlPolicy::compile(std::string(contract::kOpenUrlPattern));
  ASSERT_TRUE(policy);
  // A newline after the host still matches and invalid UTF-8 does not. An address of 4,000,000
  // characters gets an answer either way.
  EXPECT_TRUE(policy->allows("https://bücher.example/warenkorb"));
  EXPECT_TRUE(policy->allows("https://shop.example/x\nmore"));
  EXPECT_TRUE(policy->allows("https://shop.example\n"));
  EXPECT_FALSE(policy->allows("https://\xC3\x28invalid"));
  EXPECT_TRUE(policy->allows("https://" + std::string(4'000'000, 'a')));
  EXPECT_FALSE(policy->allows(std::string(4'000'000, 'a')));
}

}  // namespace
}  // namespace velmora::shell
