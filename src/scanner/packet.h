// The scanner's request/reply packets: a 5-byte request naming the command, a reply framed by
// 06 02 ... 00 and both closed by a CRC-16/USB, high byte first.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "scanner/serial_port.h"
#include "support/expected.h"

namespace velmora::scanner {

std::uint16_t crc16_usb(std::span<const std::uint8_t> bytes) noexcept;

std::array<std::uint8_t, 5> make_request(std::uint8_t command) noexcept;

// The payload of a whole reply, after the checks of length, header, closing zero byte and CRC,
// in this order.
Expected<std::vector<std::uint8_t>> check_reply(std::span<const std::uint8_t> reply);

// Writes the request and reads until one read brings no byte; the reply's extent is everything
// read. Nothing is retried, flushed or discarded: bytes arriving late open the next reply.
Expected<std::vector<std::uint8_t>> exchange_packet(SerialPort& port, std::uint8_t command);

}  // namespace velmora::scanner
