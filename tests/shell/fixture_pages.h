// The test pages of tests/shell/pages, built in as an asset table.
#pragma once

#include "shell/asset_table.h"

namespace velmora::shell::fixtures {

AssetTable fixture_pages();

}  // namespace velmora::shell::fixtures
