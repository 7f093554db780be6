// The shell's configuration, fixed when the program is built and checked once at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "contract/package_info.h"
#include "shell/asset_table.h"
#include "support/expected.h"

namespace velmora::shell {

inline constexpr int kWindowIconSide = 256;
inline constexpr std::size_t kWindowIconBytes = std::size_t{kWindowIconSide} * kWindowIconSide * 4;

struct WindowSettings {
  std::string label = "main";
  std::string first_page = "index.html";  // on the local origin
  std::string title;
  int inner_width = 1000;  // logical pixels
  int inner_height = 550;
  bool resizable = false;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
  bool accept_dropped_files = true;
  // 256 by 256 pixels, 4 bytes (R, G, B, A) each, row by row.
  std::span<const std::uint8_t> icon_rgba;
};

// Which addresses the pages may open in the system browser.
class OpenUrlPolicy {
 public:
  // The pattern is a Perl-style regular expression (Unicode classes), searched for in the
  // address as written. Matching does not recurse, so an address of any length is safe.
  static Expected<OpenUrlPolicy> compile(std::string pattern);
  bool allows(std::string_view url) const;
  const std::string& pattern() const noexcept { return pattern_; }

 private:
  OpenUrlPolicy(std::string pattern, std::shared_ptr<void> regex)
      : pattern_(std::move(pattern)), regex_(std::move(regex)) {}
  std::string pattern_;
  std::shared_ptr<void> regex_;  // the compiled GRegex; immutable, so shared by copies and threads
};

// The configuration as the program writes it down.
struct ConfigValues {
  std::string product_name;
  std::string version;  // a semantic version
  std::string authors;
  std::string description;
  std::string identifier;  // reverse-domain form; names the web view's data folders
  WindowSettings window;
  std::string open_url_pattern;
  AssetTable assets;
  // Test builds only: WebDriver may drive the window (the automation session gets its view).
  bool allow_automation = false;
};

class Config {
 public:
  // Fails on a malformed version, pattern, identifier or icon.
  static Expected<Config> build(ConfigValues values);

  const contract::AppPackageInfo& package_info() const noexcept { return package_info_; }
  const std::string& identifier() const noexcept { return identifier_; }
  const WindowSettings& window() const noexcept { return window_; }
  const OpenUrlPolicy& open_url() const noexcept { return open_url_; }
  const AssetTable& assets() const noexcept { return assets_; }
  bool allow_automation() const noexcept { return allow_automation_; }

 private:
  Config(contract::AppPackageInfo package_info, std::string identifier, WindowSettings window,
         OpenUrlPolicy open_url, AssetTable assets, bool allow_automation)
      : package_info_(std::move(package_info)),
        identifier_(std::move(identifier)),
        window_(std::move(window)),
        open_url_(std::move(open_url)),
        assets_(std::move(assets)),
        allow_automation_(allow_automation) {}

  contract::AppPackageInfo package_info_;
  std::string identifier_;
  WindowSettings window_;
  OpenUrlPolicy open_url_;
  AssetTable assets_;
  bool allow_automation_ = false;
};

}  // namespace velmora::shell
