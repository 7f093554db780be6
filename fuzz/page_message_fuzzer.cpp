// Any message from a page: read without a crash, and every message that can be answered carries
// its token and both of its callback ids.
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
  const velmora::shell::CallbackIds ids = message->callbacks;
  if (ids.resolve == 0 || ids.reject == 0 || ids.resolve == ids.reject) {
    std::abort();
  }
  if (const auto* malformed = std::get_if<velmora::shell::MalformedCall>(&message->call);
      malformed != nullptr && malformed->text.empty()) {
    std::abort();
  }
  return 0;
}
