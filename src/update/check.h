// The signed update check: once after start-up, ask the manifest endpoint for a newer version,
// offer it, and on yes download, verify, unpack and start its installer. Failures are values of
// the outcome and are never shown to the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/task.h"
#include "support/error.h"
#include "support/expected.h"
#include "support/semver.h"
#include "update/launcher.h"
#include "update/manifest.h"

namespace velmora::update {

// Far above any real manifest, far above a real installer package.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;
// What a dialog can show of the release notes; longer notes are cut and end with "…".
inline constexpr std::size_t kMaxShownNotesCharacters = 10000;

struct FetchedResponse {
  long status = 0;
  std::string body;  // the answer's bytes
};

// One GET request with the given "Accept" header; the body is read in full. A transport failure,
// and a body longer than `max_body_bytes`, are errors; any status, 404 included, is a response.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // The body in memory.
  virtual runtime::Task<Expected<FetchedResponse>> get(std::string url, std::string accept,
                                                       std::uint64_t max_body_bytes) = 0;
  // The body written to `file`, which must not exist yet, as it arrives; the answer's status. On
  // failure the file may hold part of the body.
  virtual runtime::Task<Expected<long>> download(std::string url, std::string accept,
                                                 std::filesystem::path file,
                                                 std::uint64_t max_body_bytes) = 0;
};

// A yes/no question to the user; true for yes. It must not stop the window's event loop while the
// question is open.
class OfferDialog {
 public:
  virtual ~OfferDialog() = default;
  virtual runtime::Task<bool> ask(std::string title, std::string text) = 0;
};

struct UpdateSettings {
  std::string product_name;
  SemanticVersion current_version;
  std::string endpoint;
  std::string public_key;  // base64 of the two-line public key file
  std::string platform = std::string(kPlatformName);
  // Where the private folders of the download and the installer are made; empty for the system's
  // temporary folder.
  std::filesystem::path unpack_parent;
  std::uint64_t max_package_bytes = kMaxPackageBytes;
};

enum class UpdateResult {
  kUpToDate,         // 204, or no version greater than the running one
  kDeclined,         // the user said no
  kFailed,           // see `failure`
  kInstallerStarted  // end the program with exit code 0
};

struct UpdateOutcome {
  UpdateResult result = UpdateResult::kFailed;
  std::optional<Error> failure;

  // The exit code with which the program now ends, if it ends.
  std::optional<int> exit_code() const {
    return result == UpdateResult::kInstallerStarted ? std::optional<int>(0) : std::nullopt;
  }
};

// The whole check. An unusable public key ends it before any request, as no package could pass.
// The endpoint and the package must be https addresses (the fetcher must not follow a redirect
// from https to http). `fetcher`, `dialog` and `launcher` must outlive the task.
runtime::Task<UpdateOutcome> check_for_update(UpdateSettings settings, Fetcher& fetcher,
                                              OfferDialog& dialog, Launcher& launcher);

}  // namespace velmora::update
