/*
 * Copies the shell's package information into shared state, where the command state later finds
 * it.
 */
#include "app/package_setup.h"

namespace velmora::app {

Expected<void> store_package_info(const contract::AppPackageInfo& info,
                                  contract::SharedState& shared) {
  (void)shared.emplace<contract::AppPackageInfo>(info);
  return {};
}

}  // namespace velmora::app
