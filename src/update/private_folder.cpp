#include "update/private_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace velmora::update {

Expected<PrivateFolder, std::string> PrivateFolder::make(const std::filesystem::path& parent,
                                                         std::string_view prefix) {
  std::string name = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) {
    return unexpected(std::generic_category().message(errno));
  }
  return PrivateFolder(std::filesystem::path(name));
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
