// The setup hook's work: the package information copied into shared state.
#pragma once

#include "contract/package_info.h"
#include "contract/shared_state.h"
#include "support/expected.h"

namespace velmora::app {

// Registers an owned copy of `info`; whether the type was new is not looked at. Never fails.
Expected<void> store_package_info(const contract::AppPackageInfo& info,
                                  contract::SharedState& shared);

}  // namespace velmora::app
