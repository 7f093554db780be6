#include "scanner/commands.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "scanner/packet.h"
#include "scanner/replies/barcodes.h"
#include "scanner/replies/interrogate.h"

namespace velmora::scanner {
namespace {

constexpr UsbIds kScannerIds{0x065A, 0x0009};

constexpr std::uint8_t kInterrogate = 0x01;
constexpr std::uint8_t kClearBarcodes = 0x02;
constexpr std::uint8_t kGetBarcodes = 0x07;
constexpr std::uint8_t kGetTime = 0x0A;

constexpr std::string_view kNotOpened = "scanner hasn't been opened yet";

Unexpected<Error> poisoned() {
  return fail(std::string(kPoisonedLockMessage));
}

Expected<json::Value> run_command(SerialPort& port, std::string_view command) {
  if (command == "interrogate") {
    auto payload = exchange_packet(port, kInterrogate);
    if (!payload) {
      return unexpected(std::move(payload).error());
    }
    auto identity = replies::parse_interrogate_reply(*payload);
    if (!identity) {
      return unexpected(std::move(identity).error());
    }
    return replies::serialize_interrogate(*identity);
  }
  if (command == "get_barcodes") {
    auto payload = exchange_packet(port, kGetBarcodes);
    if (!payload) {
      return unexpected(std::move(payload).error());
    }
    auto barcodes = replies::parse_get_barcodes_reply(*payload);
    if (!barcodes) {
      return unexpected(std::move(barcodes).error());
    }
    return replies::serialize_get_barcodes(*barcodes);
  }
  if (command == "clear_barcodes") {
    // Any payload will do once the reply has passed its checks.
    auto payload = exchange_packet(port, kClearBarcodes);
    if (!payload) {
      return unexpected(std::move(payload).error());
    }
    return replies::serialize_clear_barcodes(replies::ClearBarcodes{});
  }
  return fail("unknown command: " + std::string(command));
}

}  // namespace

Expected<std::string> open_scanner(PortSlot& slot, SerialLibrary& library) {
  auto port = slot.lock();
  if (!port) {
    return poisoned();
  }
  if (**port) {
    return std::string("already opened");
  }
  auto entries = library.list_ports();
  if (!entries) {
    return unexpected(std::move(entries).error());
  }
  const auto scanner = std::find_if(entries->begin(), entries->end(), [](const PortEntry& entry) {
    return entry.usb == kScannerIds;
  });
  if (scanner == entries->end()) {
    return fail("Didn't find USB barcode scanner, make sure it's properly connected.");
  }
  auto opened = library.open(scanner->name);
  if (!opened) {
    return unexpected(std::move(opened).error());
  }
  **port = std::move(*opened);
  return std::string("success");
}

Expected<std::string> close_scanner(PortSlot& slot) {
  auto port = slot.lock();
  if (!port) {
    return poisoned();
  }
  if (!**port) {
    return std::string("already closed");
  }
  (**port).reset();
  return std::string("success");
}

Expected<json::Value> scanner_command(PortSlot& slot, std::string_view command) {
  auto port = slot.lock();
  if (!port) {
    return poisoned();
  }
  if (!**port) {
    return fail(std::string(kNotOpened));
  }
  return run_command(***port, command);
}

Expected<std::int64_t> get_time_drift(PortSlot& slot, const replies::Clock& now) {
  auto port = slot.lock();
  if (!port) {
    return poisoned();
  }
  if (!**port) {
    return fail(std::string(kNotOpened));
  }
  auto payload = exchange_packet(***port, kGetTime);
  if (!payload) {
    return unexpected(std::move(payload).error());
  }
  auto reading = replies::parse_get_time_reply(*payload, now);
  if (!reading) {
    return unexpected(std::move(reading).error());
  }
  return replies::time_drift(*reading);
}

Expected<std::int64_t> get_time_drift(PortSlot& slot) {
  return get_time_drift(slot, [] { return std::chrono::system_clock::now(); });
}

}  // namespace velmora::scanner
