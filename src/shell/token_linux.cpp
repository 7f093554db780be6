// The bridge's page-load tokens from the kernel's generator of secrets.
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "shell/bridge.h"
#include "support/text.h"

namespace velmora::shell {

// Loops until all 16 bytes are filled, since getrandom may return fewer or be interrupted. EINTR
// retries; any other error fails the token.
Expected<std::string> fresh_bridge_token() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno != EINTR) {
      return fail(std::string("no random bytes for the bridge: ") + std::strerror(errno));
    }
    // A negative count from an interrupted call adds nothing.
    filled += got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  return hex_lower(bytes);
}

}  // namespace velmora::shell
