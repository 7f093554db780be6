/*
 * Creates folders named by a prefix and six random characters, and removes them when they are no
 * longer wanted. make lets mkdtemp create the folder from the template parent/prefixXXXXXX. The
 * resulting object removes the folder and everything in it on destruction unless keep was called.
 * Moving hands that duty over by marking the moved-from object as kept. remove_older sweeps the
 * parent for earlier runs' folders that match the same pattern.
 */
#include "update/private_folder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace velmora::update {

Expected<PrivateFolder, std::string> PrivateFolder::make(const std::filesystem::path& parent,
                                                         std::string_view prefix) {
  // mkdtemp fills in the XXXXXX inside name's own buffer, so name holds the created path
  // afterwards.
  std::string name = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) {
    return unexpected(std::generic_category().message(errno));
  }
  return PrivateFolder(std::filesystem::path(name));
}

void PrivateFolder::remove_older(const std::filesystem::path& parent, std::string_view prefix,
                                 std::chrono::seconds age) {
  constexpr std::size_t kRandomLength = 6;  // mkdtemp's XXXXXX
  const auto now = std::chrono::system_clock::now();
  std::error_code error;
  for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // With the prefix "velmora-update-" (15 characters), only 21-character names that start with
    // it are considered.
    if (name.size() != prefix.size() + kRandomLength || !name.starts_with(prefix)) {
      continue;
    }
    // lstat: a link of that name, or another user's folder, is not ours to remove.
    struct stat info {};
    // Only a real folder owned by the effective user, with no group or other permission bits, as
    // mkdtemp makes it, is removed.
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      continue;
    }
    const auto changed = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
    if (now - changed >= age) {
      std::error_code ignored;
      std::filesystem::remove_all(it->path(), ignored);
    }
  }
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::move(other.path_)), kept_(std::exchange(other.kept_, true)) {}

PrivateFolder::~PrivateFolder() {
  if (!kept_) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

}  // namespace velmora::update
