// The serial-port layer the scanner link stands on: listing the system's serial ports and opening
// one with the scanner's fixed line settings (9600 baud, 8N1, no flow control, DTR and RTS off,
// 100 ms in total for one read, held exclusively).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"

namespace velmora::scanner {

struct UsbIds {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  friend bool operator==(const UsbIds&, const UsbIds&) = default;
};

struct PortEntry {
  std::string name;           // the system's name of the port, the one to open it by
  std::optional<UsbIds> usb;  // present exactly for a USB-attached port
  friend bool operator==(const PortEntry&, const PortEntry&) = default;
};

struct ReadError {
  // No byte arrived within the read time-out; every other failure is a system error.
  bool timed_out = false;
  std::string message;
};

// An open port; releasing it closes the device.
class SerialPort {
 public:
  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  virtual ~SerialPort() = default;

  // Waits, without a time limit, until the driver has taken every byte.
  virtual Expected<void> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Waits at most 100 ms in total for bytes and returns how many it put at the start of
  // `buffer` (at least one), or the time-out, or another error.
  virtual Expected<std::size_t, ReadError> read(std::span<std::uint8_t> buffer) = 0;
};

class SerialLibrary {
 public:
  virtual ~SerialLibrary() = default;
  // Every serial port of the system, in the system's order.
  virtual Expected<std::vector<PortEntry>> list_ports() = 0;
  // A failed open leaves nothing open.
  virtual Expected<std::unique_ptr<SerialPort>> open(std::string_view name) = 0;
};

}  // namespace velmora::scanner
