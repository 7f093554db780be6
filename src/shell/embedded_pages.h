// The product's pages, built in from the page build (target `shell_pages`).
#pragma once

#include "shell/asset_table.h"

namespace velmora::shell {

AssetTable embedded_pages();

}  // namespace velmora::shell
