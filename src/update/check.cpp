#include "update/check.h"

#include <system_error>
#include <utility>

#include "update/package.h"
#include "update/signature.h"

namespace velmora::update {
namespace {

constexpr std::string_view kAcceptManifest = "application/json";
constexpr std::string_view kAcceptPackage = "application/octet-stream";
constexpr long kNoContent = 204;

UpdateOutcome failed(Error error) {
  return UpdateOutcome{UpdateResult::kFailed, std::move(error)};
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// The body of a successful answer, or why there is none.
Expected<std::string> success_body(Expected<FetchedResponse> response, std::string_view what) {
  if (!response) {
    return unexpected(
        Error::caused_by("the " + std::string(what) + " could not be fetched", response.error()));
  }
  if (!is_success(response->status)) {
    return fail("the " + std::string(what) + " request was answered with status " +
                std::to_string(response->status));
  }
  return std::move(response->body);
}

std::string offer_title(std::string_view product_name) {
  return "A new version of " + std::string(product_name) + " is available! ";
}

std::string offer_text(std::string_view product_name, const SemanticVersion& offered,
                       const SemanticVersion& running, std::string_view notes) {
  return std::string(product_name) + " " + offered.to_string() + " is now available -- you have " +
         running.to_string() + ".\n\nWould you like to install it now?\n\nRelease Notes:\n" +
         std::string(notes);
}

}  // namespace

runtime::Task<UpdateOutcome> check_for_update(UpdateSettings settings, Fetcher& fetcher,
                                              OfferDialog& dialog, Launcher& launcher) {
  Expected<PublicKey> key = decode_public_key(settings.public_key);
  if (!key) {
    co_return failed(std::move(key).error());
  }

  Expected<FetchedResponse> answer =
      co_await fetcher.get(settings.endpoint, std::string(kAcceptManifest));
  if (answer && answer->status == kNoContent) {
    co_return UpdateOutcome{UpdateResult::kUpToDate, std::nullopt};
  }
  Expected<std::string> manifest_text = success_body(std::move(answer), "update manifest");
  if (!manifest_text) {
    co_return failed(std::move(manifest_text).error());
  }
  Expected<Manifest> manifest = read_manifest(*manifest_text, settings.platform);
  if (!manifest) {
    co_return failed(std::move(manifest).error());
  }
  if (!(manifest->version > settings.current_version)) {
    co_return UpdateOutcome{UpdateResult::kUpToDate, std::nullopt};
  }

  const bool accepted = co_await dialog.ask(offer_title(settings.product_name),
                                            offer_text(settings.product_name, manifest->version,
                                                       settings.current_version, manifest->notes));
  if (!accepted) {
    co_return UpdateOutcome{UpdateResult::kDeclined, std::nullopt};
  }

  // Read before the download, so that a signature that cannot even be read costs no transfer.
  Expected<Signature> signature = decode_signature(manifest->release.signature);
  if (!signature) {
    co_return failed(std::move(signature).error());
  }
  Expected<std::string> package = success_body(
      co_await fetcher.get(manifest->release.url, std::string(kAcceptPackage)), "update package");
  if (!package) {
    co_return failed(std::move(package).error());
  }
  if (Expected<void> verified = verify(*key, *signature, *package); !verified) {
    co_return failed(
        Error::caused_by("the update package failed its signature check", verified.error()));
  }

  std::filesystem::path parent = settings.unpack_parent;
  if (parent.empty()) {
    std::error_code error;
    parent = std::filesystem::temp_directory_path(error);
    if (error) {
      co_return failed(Error("no temporary folder for the update", {error.message()}));
    }
  }
  Expected<std::filesystem::path> installer = unpack_installer(*package, parent);
  if (!installer) {
    co_return failed(std::move(installer).error());
  }
  if (Expected<void> started = launcher.start(*installer); !started) {
    std::error_code ignored;
    std::filesystem::remove_all(installer->parent_path(), ignored);
    co_return failed(std::move(started).error());
  }
  co_return UpdateOutcome{UpdateResult::kInstallerStarted, std::nullopt};
}

}  // namespace velmora::update
