/*
 * Runs the page-facing scanner commands over a PortSlot. Each command locks the slot, turns a
 * failed lock into the poisoned error, then tests whether a port is open. open_scanner stores the
 * first listed port whose USB ids match kScannerIds, and close_scanner empties the slot.
 * scanner_command finds the named entry in a table that pairs a request byte with a reply reader.
 * get_time_drift sends the time request and reduces the parsed reply to a drift. Every exchange
 * goes through exchange_packet.
 */
#include "scanner/commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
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

// Returned whenever slot.lock() reports failure, carrying kPoisonedLockMessage as its text.
Unexpected<Error> poisoned() {
  return fail(std::string(kPoisonedLockMessage));
}

using Payload = std::span<const std::uint8_t>;

// A reply read by its decoder and written for the page.
template <auto parse, auto serialize>
Expected<json::Value> read_reply(Payload payload) {
  // A parser error passes through unchanged; transform serializes only a successful parse.
  return parse(payload).transform(serialize);
}

// Any payload will do once the reply has passed its checks.
Expected<json::Value> read_clear_barcodes_reply(Payload /*payload*/) {
  return replies::serialize_clear_barcodes(replies::ClearBarcodes{});
}

// A command the pages run on the open scanner: the request it sends and how its reply reads.
struct ScannerCommand {
  std::string_view name;
  std::uint8_t request;
  Expected<json::Value> (*read_reply)(Payload payload);
};

// The time request is not in this table because its reader needs a clock and yields a number
// rather than JSON, so get_time_drift sends it directly.
constexpr std::array kScannerCommands = {
    ScannerCommand{"interrogate", kInterrogate,
                   read_reply<replies::parse_interrogate_reply, replies::serialize_interrogate>},
    ScannerCommand{"get_barcodes", kGetBarcodes,
                   read_reply<replies::parse_get_barcodes_reply, replies::serialize_get_barcodes>},
    ScannerCommand{"clear_barcodes", kClearBarcodes, read_clear_barcodes_reply},
};

Expected<json::Value> run_command(SerialPort& port, std::string_view name) {
  const auto command =
      std::find_if(kScannerCommands.begin(), kScannerCommands.end(),
                   [&](const ScannerCommand& candidate) { return candidate.name == name; });
  // An unknown name fails here, before any byte is written to the port.
  if (command == kScannerCommands.end()) {
    return fail("unknown command: " + std::string(name));
  }
  // and_then runs the reader only on a payload that has already passed check_reply.
  return exchange_packet(port, command->request).and_then(command->read_reply);
}

}  // namespace

Expected<std::string> open_scanner(PortSlot& slot, SerialLibrary& library) {
  auto port = slot.lock();
  if (!port) {
    return poisoned();
  }
  // **port is the unique_ptr inside the guard. When it is non-null the open port is kept, and the
  // library is not asked for ports.
  if (**port) {
    return std::string("already opened");
  }
  auto entries = library.list_ports();
  if (!entries) {
    return unexpected(std::move(entries).error());
  }
  // When several ports carry the ids, the first one listed wins.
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
  // ***port is the SerialPort itself. The lock stays held through the exchange and the parse, so
  // no other command can interleave bytes on the port.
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
  // parse_get_time_reply reads the payload with the supplied clock, and time_drift turns the
  // parsed time into the drift.
  return exchange_packet(***port, kGetTime)
      .and_then([&](Payload payload) { return replies::parse_get_time_reply(payload, now); })
      .transform(replies::time_drift);
}

Expected<std::int64_t> get_time_drift(PortSlot& slot) {
  // This form uses the system clock; the other overload lets a caller pass a fixed clock.
  return get_time_drift(slot, [] { return std::chrono::system_clock::now(); });
}

}  // namespace velmora::scanner
