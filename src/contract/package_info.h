// The application's package information, as the shell builds it from the configuration.
#pragma once

#include <string>

#include "support/semver.h"

namespace velmora::contract {

struct AppPackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
};

}  // namespace velmora::contract
