#include "app/package_setup.h"

namespace velmora::app {

Expected<void> store_package_info(const AppPackageInfo& info, SharedState& shared) {
  (void)shared.emplace<AppPackageInfo>(info);
  return {};
}

}  // namespace velmora::app
