// Any bytes as a verified update package: unpacked into a folder of its own, an installer is one
// plain file within the limit, and a package that is refused leaves nothing behind.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "update/package.h"
#include "update/private_folder.h"

namespace {

constexpr std::uint64_t kLimit = 1 << 20;

const std::filesystem::path& work_folder() {
  static const std::filesystem::path folder = [] {
    std::error_code error;
    auto made = velmora::update::PrivateFolder::make(std::filesystem::temp_directory_path(error),
                                                     "velmora-fuzz-package-");
    if (!made) {
      std::abort();
    }
    made->keep();
    return made->path();
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& folder = work_folder();
  const std::string_view package(reinterpret_cast<const char*>(data), size);
  const auto installer = velmora::update::unpack_installer(package, folder, kLimit);
  if (!installer) {
    if (installer.error().causes().empty() || !std::filesystem::is_empty(folder)) {
      std::abort();
    }
    return 0;
  }
  struct stat info {};
  if (installer->parent_path().parent_path() != folder || ::lstat(installer->c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kLimit) {
    std::abort();
  }
  std::filesystem::remove_all(installer->parent_path());
  return 0;
}
