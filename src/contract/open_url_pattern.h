// Which addresses the pages may open in the system browser: the program hands this pattern to the
// shell, and the shell's tests check the same one.
#pragma once

#include <string_view>

namespace velmora::contract {

inline constexpr std::string_view kOpenUrlPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

}  // namespace velmora::contract
