// Any bytes through the generic reader: no crash, and what reads writes back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = velmora::json::parse(text);
  if (!value) {
    if (value.error().message.empty() || !value.error().position) {
      std::abort();
    }
    return 0;
  }
  const auto again = velmora::json::parse(velmora::json::write(*value));
  if (!again || !(*again == *value)) {
    std::abort();
  }
  return 0;
}
