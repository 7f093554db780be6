// Any bytes as a stored secret (UTF-16LE, then the strict reader) and as JSON text directly;
// whatever reads must write back and read again to the same login.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "credentials/credentials.h"
#include "credentials/secret_text.h"

namespace {

void check_round_trip(const velmora::credentials::Credentials& login) {
  using namespace velmora::credentials;
  const auto text = decode_secret_text(encode_secret_text(stored_credentials_text(login)));
  if (!text) {
    std::abort();
  }
  const auto again = deserialize_credentials(*text);
  if (!again || !(*again == login)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::credentials;
  const auto text = decode_secret_text(std::span(data, size));
  if (text) {
    if (const auto login = deserialize_credentials(*text)) {
      check_round_trip(*login);
    }
  }
  if (const auto login =
          deserialize_credentials(std::string_view(reinterpret_cast<const char*>(data), size))) {
    check_round_trip(*login);
  }
  return 0;
}
