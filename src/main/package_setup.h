// The setup hook's work: the package information copied into shared state.
#pragma once

#include "main/package_info.h"
#include "main/shared_state.h"
#include "support/expected.h"

namespace velmora::app {

// Registers an owned copy of `info`; whether the type was new is not looked at. Never fails.
Expected<void> store_package_info(const AppPackageInfo& info, SharedState& shared);

}  // namespace velmora::app
