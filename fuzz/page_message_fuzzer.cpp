// Any message from a page: read without a crash, and every call that can be answered carries
// both of its callback ids.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "shell/bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = velmora::shell::parse_page_message(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) {
    if (message.error().message().empty()) {
      std::abort();
    }
    return 0;
  }
  const velmora::shell::CallbackIds ids =
      std::visit([](const auto& call) { return call.callbacks; }, *message);
  if (ids.resolve == 0 || ids.reject == 0 || ids.resolve == ids.reject) {
    std::abort();
  }
  return 0;
}
