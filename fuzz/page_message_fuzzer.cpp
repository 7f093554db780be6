// Any message from a page, its head and values split at the first NUL byte: read without a crash,
// every head that can be answered carries its token and both of its callback ids, and every call
// it announces is read to a call or to a rejection with a text.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "shell/bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view head_text = input.substr(0, split);
  const std::string_view values =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const auto head = velmora::shell::parse_page_head(head_text);
  if (!head) {
    if (head.error().message().empty()) {
      std::abort();
    }
    return 0;
  }
  const velmora::shell::CallbackIds ids = head->callbacks;
  if (ids.resolve == 0 || ids.reject == 0 || ids.resolve == ids.reject) {
    std::abort();
  }
  const velmora::shell::PageCall call = velmora::shell::read_page_call(*head, values);
  if (const auto* malformed = std::get_if<velmora::shell::MalformedCall>(&call);
      malformed != nullptr && malformed->text.empty()) {
    std::abort();
  }
  return 0;
}
