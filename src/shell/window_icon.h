// The product's window icon, built in from resources/icon-256.png.
#pragma once

#include <cstdint>
#include <span>

#include "shell/config.h"

namespace velmora::shell {

std::span<const std::uint8_t, kWindowIconBytes> window_icon_rgba();

}  // namespace velmora::shell
