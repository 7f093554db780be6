// A new folder that only its owner can enter, removed with everything in it unless kept.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "support/expected.h"

namespace velmora::update {

// The folders of an update: the download, and the unpacked installer that runs from it.
inline constexpr std::string_view kDownloadFolderPrefix = "velmora-download-";
inline constexpr std::string_view kInstallerFolderPrefix = "velmora-update-";

class PrivateFolder {
 public:
  // A folder named `prefix` and six random characters under `parent`; on failure what the system
  // said.
  static Expected<PrivateFolder, std::string> make(const std::filesystem::path& parent,
                                                   std::string_view prefix);

  // Removes the folders under `parent` that `make` made with `prefix` for this user and that have
  // not changed for `age`: those a run kept (an installer's, which outlives its program) or left
  // behind when it ended early.
  static void remove_older(const std::filesystem::path& parent, std::string_view prefix,
                           std::chrono::seconds age);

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
