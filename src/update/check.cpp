/*
 * Runs the update check as a coroutine. It clears old leftover folders, decodes the public key and
 * fetches the manifest over https. Only when the offered version is newer does it ask the user
 * through the dialog; on yes it downloads the package into a private folder, verifies its
 * signature over a read-only mapping of the file, unpacks the installer and starts it through the
 * launcher. Every failure becomes a kFailed outcome carrying an Error, and check_for_update also
 * turns running out of memory into such an outcome.
 */
#include "update/check.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>
#include <utility>

#include "support/unique_fd.h"
#include "update/package.h"
#include "update/private_folder.h"
#include "update/signature.h"

namespace velmora::update {
namespace {

constexpr std::string_view kAcceptManifest = "application/json";
constexpr std::string_view kAcceptPackage = "application/octet-stream";
constexpr std::string_view kEllipsis = "\u2026";
constexpr long kNoContent = 204;
constexpr std::chrono::seconds kLeftoverAge = std::chrono::hours(24);

UpdateOutcome failed(Error error) {
  return UpdateOutcome{UpdateResult::kFailed, std::move(error)};
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// The manifest is not signed: over plain HTTP anybody on the way could choose the version, the
// notes and which signed package is installed.
bool is_https_address(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
    if (c != kScheme[i]) {
      return false;
    }
  }
  return true;
}

// Any status from 200 to 299 passes. Others become an error naming the request and the status,
// e.g. "the update package request was answered with status 404".
Expected<void> successful(long status, std::string_view what) {
  if (!is_success(status)) {
    return fail("the " + std::string(what) + " request was answered with status " +
                std::to_string(status));
  }
  return {};
}

// The body of a successful answer, or why there is none.
Expected<std::string> success_body(Expected<FetchedResponse> response, std::string_view what) {
  if (!response) {
    return unexpected(
        Error::caused_by("the " + std::string(what) + " could not be fetched", response.error()));
  }
  // A transport failure is wrapped as the cause, and a status outside 2xx fails through
  // successful; only a success moves the body out.
  return successful(response->status, what).transform([&] { return std::move(response->body); });
}

std::string offer_title(std::string_view product_name) {
  return "A new version of " + std::string(product_name) + " is available! ";
}

// The notes, or as many characters of them as a dialog can show, and "…".
std::string shown_notes(std::string_view notes) {
  // Counts characters by skipping UTF-8 continuation bytes (10xxxxxx), so a cut always falls at
  // the start of a character. With the limit of 10000, notes of exactly 10000 characters come back
  // whole. With 10001, the check fires at the first byte of the last character, and the result is
  // the first 10000 characters plus the ellipsis.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if ((static_cast<unsigned char>(notes[i]) & 0xC0) == 0x80) {
      continue;  // inside a character
    }
    if (characters == kMaxShownNotesCharacters) {
      return std::string(notes.substr(0, i)) + std::string(kEllipsis);
    }
    ++characters;
  }
  return std::string(notes);
}

std::string offer_text(std::string_view product_name, const SemanticVersion& offered,
                       const SemanticVersion& running, std::string_view notes) {
  return std::string(product_name) + " " + offered.to_string() + " is now available -- you have " +
         running.to_string() + ".\n\nWould you like to install it now?\n\nRelease Notes:\n" +
         shown_notes(notes);
}

// A downloaded file's bytes, mapped rather than read into memory.
class MappedFile {
 public:
  // O_NOFOLLOW makes a symbolic link in place of the file fail. The whole file is mapped privately
  // and read-only, and the mapping stays usable after the descriptor closes on return. An empty
  // file is not mapped, since mmap rejects a zero length; it gives an empty view instead.
  static Expected<MappedFile> open(const std::filesystem::path& path) {
    const auto cannot_read = [&path](int error) {
      return unexpected(
          Error("cannot read `" + path.string() + "`", {std::generic_category().message(error)}));
    };
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) {
      return cannot_read(errno);
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) {
      return MappedFile(nullptr, 0);
    }
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) {
      return cannot_read(errno);
    }
    return MappedFile(data, size);
  }

  // A moved-from object holds a null pointer, so its destructor unmaps nothing. Move assignment is
  // deleted, so a live mapping is never replaced.
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) {
      ::munmap(data_, size_);
    }
  }

  std::string_view bytes() const noexcept {
    return data_ != nullptr ? std::string_view(static_cast<const char*>(data_), size_)
                            : std::string_view();
  }

 private:
  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}

  void* data_;
  std::size_t size_;
};

// The package, once its signature has been checked, unpacked into a private folder of its own.
Expected<std::filesystem::path> verified_installer(const PublicKey& key, const Signature& signature,
                                                   const std::filesystem::path& package_file,
                                                   const std::filesystem::path& parent) {
  Expected<MappedFile> package = MappedFile::open(package_file);
  if (!package) {
    return unexpected(std::move(package).error());
  }
  // The signature is checked over the same mapped bytes that are then unpacked, so the file is not
  // read a second time between the check and the unpacking.
  if (Expected<void> verified = verify(key, signature, package->bytes()); !verified) {
    return unexpected(
        Error::caused_by("the update package failed its signature check", verified.error()));
  }
  return unpack_installer(package->bytes(), parent);
}

// Downloads the package into a private folder, which is gone again once the installer is out.
runtime::Task<Expected<std::filesystem::path>> fetch_installer(Fetcher& fetcher, std::string url,
                                                               const PublicKey& key,
                                                               const Signature& signature,
                                                               const std::filesystem::path& parent,
                                                               std::uint64_t max_package_bytes) {
  Expected<PrivateFolder, std::string> folder = PrivateFolder::make(parent, kDownloadFolderPrefix);
  if (!folder) {
    co_return unexpected(
        Error("cannot create a folder in `" + parent.string() + "`", {std::move(folder).error()}));
  }
  const std::filesystem::path package_file = folder->path() / "package.zip";
  // The download goes to package.zip inside the newly made folder, so the file cannot exist
  // beforehand, as the fetcher requires.
  Expected<long> status = co_await fetcher.download(std::move(url), std::string(kAcceptPackage),
                                                    package_file, max_package_bytes);
  if (!status) {
    co_return unexpected(
        Error::caused_by("the update package could not be fetched", std::move(status).error()));
  }
  // The status is only known after the body has been written; an error status fails here, before
  // any verification.
  if (Expected<void> ok = successful(*status, "update package"); !ok) {
    co_return unexpected(std::move(ok).error());
  }
  co_return verified_installer(key, signature, package_file, parent);
}

runtime::Task<UpdateOutcome> run_check(UpdateSettings settings, Fetcher& fetcher,
                                       OfferDialog& dialog, Launcher& launcher) {
  // Kept only for the error reported after the dialog if no temporary folder is found; the cleanup
  // and the key check do not depend on it.
  std::error_code temp_error;
  std::filesystem::path parent = settings.unpack_parent;
  if (parent.empty()) {
    parent = std::filesystem::temp_directory_path(temp_error);
  }
  // An installer's folder outlives its program, since the installer runs from it; the next start
  // removes it once it has been left alone for a day.
  if (!parent.empty()) {
    for (const std::string_view prefix : {kInstallerFolderPrefix, kDownloadFolderPrefix}) {
      PrivateFolder::remove_older(parent, prefix, kLeftoverAge);
    }
  }
  Expected<PublicKey> key = decode_public_key(settings.public_key);
  if (!key) {
    co_return failed(std::move(key).error());
  }
  // Checked before the request, so a plain-http endpoint causes no network traffic.
  if (!is_https_address(settings.endpoint)) {
    co_return failed(Error("the update endpoint is not an https address"));
  }

  Expected<FetchedResponse> answer =
      co_await fetcher.get(settings.endpoint, std::string(kAcceptManifest), kMaxManifestBytes);
  // 204 is itself a 2xx status, so it is tested before success_body. A failed response skips this
  // test and is reported by success_body.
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
  // Only a strictly greater version is offered; an equal or older manifest version counts as up to
  // date.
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
  if (!is_https_address(manifest->release.url)) {
    co_return failed(Error("the update package is not at an https address"));
  }

  // A missing temporary folder fails only here, after the user said yes, with the error from
  // temp_directory_path as the cause.
  if (parent.empty()) {
    co_return failed(Error("no temporary folder for the update", {temp_error.message()}));
  }
  Expected<std::filesystem::path> installer =
      co_await fetch_installer(fetcher, std::move(manifest->release.url), *key, *signature, parent,
                               settings.max_package_bytes);
  if (!installer) {
    co_return failed(std::move(installer).error());
  }
  // The installer's parent is its own unpack folder. That folder is removed when the launch fails,
  // since no installer is running from it.
  if (Expected<void> started = launcher.start(*installer); !started) {
    std::error_code ignored;
    std::filesystem::remove_all(installer->parent_path(), ignored);
    co_return failed(std::move(started).error());
  }
  co_return UpdateOutcome{UpdateResult::kInstallerStarted, std::nullopt};
}

}  // namespace

runtime::Task<UpdateOutcome> check_for_update(UpdateSettings settings, Fetcher& fetcher,
                                              OfferDialog& dialog, Launcher& launcher) {
  // Memory that runs out ends the check like any other failure, not the program.
  try {
    // Only std::bad_alloc is caught, and any other exception still leaves the task. A caught one
    // ends the try, and control reaches the failure outcome below.
    co_return co_await run_check(std::move(settings), fetcher, dialog, launcher);
  } catch (const std::bad_alloc&) {
  }
  co_return failed(Error("out of memory"));
}

}  // namespace velmora::update
