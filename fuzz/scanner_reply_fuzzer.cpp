// Any reply, arriving in reads of any size, through the exchange and its checks: no crash, the
// outcome does not depend on how the reply was cut into reads, and a good reply's payload goes
// through the decoders. The first input byte picks the size of the reads.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "scanner/packet.h"
#include "scanner/replies/barcodes.h"
#include "scanner/replies/get_time.h"
#include "scanner/replies/interrogate.h"

namespace {

using velmora::Expected;
using velmora::scanner::ReadError;

class ReplayPort final : public velmora::scanner::SerialPort {
 public:
  ReplayPort(std::span<const std::uint8_t> reply, std::size_t read_size)
      : reply_(reply), read_size_(read_size) {}

  Expected<void> write_all(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() != 5 ||
        velmora::scanner::crc16_usb(bytes.first(3)) != ((bytes[3] << 8) | bytes[4])) {
      std::abort();
    }
    return {};
  }

  Expected<std::size_t, ReadError> read(std::span<std::uint8_t> buffer) override {
    if (reply_.empty()) {
      return velmora::unexpected(ReadError{true, "timed out"});
    }
    const std::size_t n = std::min({read_size_, buffer.size(), reply_.size()});
    std::memcpy(buffer.data(), reply_.data(), n);
    reply_ = reply_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> reply_;
  std::size_t read_size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  if (size == 0) {
    return 0;
  }
  const std::size_t read_size = 1 + data[0] * 2;
  const std::span<const std::uint8_t> reply(data + 1, size - 1);

  ReplayPort port(reply, read_size);
  const auto exchanged = scanner::exchange_packet(port, 0x07);
  const auto checked = scanner::check_reply(reply);
  if (exchanged.has_value() != checked.has_value()) {
    std::abort();
  }
  if (!exchanged) {
    if (!(exchanged.error() == checked.error())) {
      std::abort();
    }
    return 0;
  }
  if (*exchanged != *checked || exchanged->size() + 5 != reply.size()) {
    std::abort();
  }
  (void)scanner::replies::parse_interrogate_reply(*exchanged);
  (void)scanner::replies::parse_get_time_reply(*exchanged,
                                               [] { return std::chrono::system_clock::now(); });
  (void)scanner::replies::parse_get_barcodes_reply(*exchanged);
  return 0;
}
