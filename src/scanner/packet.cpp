/*
 * Builds 5-byte requests and checks replies with a CRC-16 driven by a table computed at compile
 * time. exchange_packet writes a request, then reads in 512-byte chunks until a read returns zero
 * bytes or times out. It hands everything read to check_reply, which strips the framing.
 */
#include "scanner/packet.h"

namespace velmora::scanner {
namespace {

constexpr std::size_t kReadChunk = 512;
// Two header bytes, the closing zero and two CRC bytes, so a 5-byte reply carries an empty
// payload.
constexpr std::size_t kShortestReply = 5;

// Each entry is the CRC state after one byte value is shifted through eight rounds of the
// reflected polynomial. This lets crc16_usb handle a whole byte per lookup.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
  constexpr std::uint16_t kReflectedPolynomial = 0xA001;  // 0x8005 bit-reversed
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    std::uint16_t crc = static_cast<std::uint16_t>(byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ kReflectedPolynomial)
                           : static_cast<std::uint16_t>(crc >> 1);
    }
    table[byte] = crc;
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = make_crc_table();

}  // namespace

std::uint16_t crc16_usb(std::span<const std::uint8_t> bytes) noexcept {
  // The state starts as all ones and is inverted at the end. In this reflected form the low byte
  // of the state is combined with each input byte.
  std::uint16_t crc = 0xFFFF;
  for (const std::uint8_t byte : bytes) {
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFF]);
  }
  return static_cast<std::uint16_t>(crc ^ 0xFFFF);
}

std::array<std::uint8_t, 5> make_request(std::uint8_t command) noexcept {
  // Only the command byte varies. The CRC covers the first three bytes and goes out high byte
  // first.
  std::array<std::uint8_t, 5> request{command, 0x02, 0x00, 0, 0};
  const std::uint16_t crc = crc16_usb(std::span(request).first(3));
  request[3] = static_cast<std::uint8_t>(crc >> 8);
  request[4] = static_cast<std::uint8_t>(crc & 0xFF);
  return request;
}

Expected<std::vector<std::uint8_t>> check_reply(std::span<const std::uint8_t> reply) {
  const std::size_t n = reply.size();
  if (n < kShortestReply) {
    return fail("Communication error: received data packet with too few bytes");
  }
  if (reply[0] != 0x06 || reply[1] != 0x02) {
    return fail("Communication error: malformed data packet");
  }
  // n - 3 is the last byte before the two CRC bytes.
  if (reply[n - 3] != 0x00) {
    return fail("Communication error: packet data didn't end with zero byte");
  }
  // The received CRC is read high byte first and compared with the CRC of everything before it,
  // the header included.
  const std::uint16_t sent = static_cast<std::uint16_t>((reply[n - 2] << 8) | reply[n - 1]);
  if (crc16_usb(reply.first(n - 2)) != sent) {
    return fail("Communication error: received data packet with invalid checksum");
  }
  // The payload is what lies between the header and the closing zero. For n = 9, subspan(2, 4)
  // yields bytes 2 through 5.
  const auto payload = reply.subspan(2, n - kShortestReply);
  return std::vector<std::uint8_t>(payload.begin(), payload.end());
}

Expected<std::vector<std::uint8_t>> exchange_packet(SerialPort& port, std::uint8_t command) {
  const std::array<std::uint8_t, 5> request = make_request(command);
  if (auto written = port.write_all(request); !written) {
    return unexpected(std::move(written).error());
  }
  std::vector<std::uint8_t> reply;
  for (;;) {
    const std::size_t before = reply.size();
    // The buffer grows by one chunk and the read fills its tail. The resize after the read trims
    // it to the bytes actually received.
    reply.resize(before + kReadChunk);
    auto got = port.read(std::span(reply).subspan(before));
    if (!got) {
      // A timeout ends the reply instead of failing it. A timeout with nothing read leaves an
      // empty reply, which check_reply rejects as too short.
      if (got.error().timed_out) {
        reply.resize(before);
        break;
      }
      // Any other read error drops whatever part of the reply was already read.
      return fail(std::move(got.error().message));
    }
    reply.resize(before + *got);
    if (*got == 0) {
      break;
    }
  }
  return check_reply(reply);
}

}  // namespace velmora::scanner
