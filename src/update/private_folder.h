// A new folder that only its owner can enter, removed with everything in it unless kept.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "support/expected.h"

namespace velmora::update {

class PrivateFolder {
 public:
  // A folder named `prefix` and six random characters under `parent`; on failure what the system
  // said.
  static Expected<PrivateFolder, std::string> make(const std::filesystem::path& parent,
                                                   std::string_view prefix);

  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  const std::filesystem::path& path() const noexcept { return path_; }
  void keep() noexcept { kept_ = true; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace velmora::update
