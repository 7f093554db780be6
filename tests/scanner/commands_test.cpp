/*
 * Tests the scanner commands against simulated scanners. A fake device tree lists USB, built-in,
 * Bluetooth and virtual-terminal ports, with scanner ports linked to the pseudo-terminal of a
 * ScannerSimulator, and the Linux serial library reads that tree. open_scanner picks a port from
 * the listing and stores it in a PortSlot; scanner_command, get_time_drift and close_scanner then
 * work on the stored port under the slot's lock. Checks cover each command's JSON, the exact
 * requests the scanner receives, error texts, and what the slot holds after failures, a poisoned
 * lock, a busy device and an unplugged one.
 */
#include "scanner/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "fixtures/scanner/fake_device_tree.h"
#include "json/writer.h"
#include "scanner/helpers.h"
#include "scanner/serial_port_linux.h"

namespace velmora::scanner {
namespace {

using namespace std::chrono;
using fixtures::FakeDeviceTree;
using fixtures::Fault;
using fixtures::frame_reply;
using fixtures::pack_scan_time;
using fixtures::ScannerSimulator;
using fixtures::ScannerState;
using testing::Bytes;

// The exact requests each command must send, compared with what the simulator recorded.
const Bytes kInterrogate{0x01, 0x02, 0x00, 0x9F, 0xDE};
const Bytes kClearBarcodes{0x02, 0x02, 0x00, 0x9F, 0x2E};
const Bytes kGetBarcodes{0x07, 0x02, 0x00, 0x9E, 0x3E};
const Bytes kGetTime{0x0A, 0x02, 0x00, 0x5D, 0xAF};

// The whole error text when no listed port is a scanner.
constexpr std::string_view kNotFound =
    "Didn't find USB barcode scanner, make sure it's properly connected.";

// The real library, counting how often it is asked.
class CountingLibrary final : public SerialLibrary {
 public:
  // Tests compare listings and opens to show that a call never reached the ports.
  explicit CountingLibrary(const std::filesystem::path& root) : library_(root) {}
  Expected<std::vector<PortEntry>> list_ports() override {
    ++listings;
    return library_.list_ports();
  }
  Expected<std::unique_ptr<SerialPort>> open(std::string_view name) override {
    ++opens;
    return library_.open(name);
  }
  int listings = 0;
  int opens = 0;

 private:
  LinuxSerialLibrary library_;
};

// Only the last serial byte changes, and interrogate shows it as its lower-case hex pair, so 0xBB
// ends the serial "00112233445566bb".
ScannerState state_with_serial(std::uint8_t last) {
  ScannerState state;
  state.serial = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, last};
  return state;
}

// One string covers both outcomes, so a case can expect either JSON or an error with a single
// comparison.
std::string text_of(const Expected<json::Value>& result) {
  return result ? json::write(*result) : "error: " + result.error().message();
}

// Leaves the lock poisoned the way a failing holder does.
void poison(PortSlot& slot) {
  // The guard is destroyed while the exception unwinds, which leaves the slot as a failing holder
  // would; the catch keeps the exception inside this helper.
  try {
    auto guard = slot.lock();
    throw std::runtime_error("failure while holding the port");
  } catch (const std::runtime_error&) {
  }
}

class ScannerCommandsTest : public ::testing::Test {
 protected:
  // Built in SetUp, where a failed fatal assertion stops the test before any use; the optionals
  // stay empty until then.
  void SetUp() override {
    auto tree = FakeDeviceTree::create();
    ASSERT_TRUE(tree.has_value()) << tree.error().message();
    tree_.emplace(std::move(*tree));
    library_.emplace(tree_->root());
  }

  // A USB scanner port in the tree backed by a new simulator.
  ScannerSimulator* plug_scanner(const std::string& name, ScannerState state = {},
                                 std::uint16_t product_id = 0x0009) {
    // plug_scanner returns a pointer, so it can only EXPECT here; on failure it hands back nullptr
    // for callers to ASSERT on.
    simulators_.push_back(testing::start_simulator(std::move(state)));
    ScannerSimulator* simulator = simulators_.back().get();
    EXPECT_NE(simulator, nullptr);
    if (simulator != nullptr) {
      testing::cook_line(simulator->pty_path());
      // Of the IDs these tests use, only maker 0x065A with product 0x0009 is taken for a scanner;
      // the other IDs model ports that are not scanners.
      EXPECT_TRUE(tree_->add_usb_port(name, 0x065A, product_id, simulator->pty_path()));
    }
    return simulator;
  }

  ScannerSimulator* open_one_scanner(ScannerState state = {}) {
    ScannerSimulator* simulator = plug_scanner("ttyUSB0", std::move(state));
    const auto opened = open_scanner(slot_, *library_);
    EXPECT_TRUE(opened.has_value() && *opened == "success")
        << (opened ? *opened : opened.error().message());
    return simulator;
  }

  std::optional<FakeDeviceTree> tree_;
  std::optional<CountingLibrary> library_;
  std::vector<std::unique_ptr<ScannerSimulator>> simulators_;
  // Declared last, so it and any port it still holds are destroyed before the simulators.
  PortSlot slot_;
};

TEST_F(ScannerCommandsTest, TheWholeRoad) {
  ScannerState state;
  state.battery_low = true;
  state.sw_version = "V2.1";
  state.fixed_clock = sys_days(year{2023} / 5 / 17) + 10h + 15min + 30s;
  state.scans = {{11, "4006381333931", pack_scan_time(2023, 5, 17, 9, 30, 0)},
                 {11, "9783161484100", pack_scan_time(2024, 2, 29, 23, 59, 59)},
                 {28, "https://example.org/\"q\"", pack_scan_time(2000, 1, 1, 0, 0, 0)}};
  ScannerSimulator* simulator = open_one_scanner(state);
  ASSERT_NE(simulator, nullptr);

  // Keys come sorted, and the version is padded with spaces to eight characters.
  EXPECT_EQ(text_of(scanner_command(slot_, "interrogate")),
            R"({"battery_low":true,"serial":"0011223344556677","sw_version":"V2.1    "})");

  // The supplied clock reads 1.25 s past the scanner's fixed time, so the drift, system time minus
  // scanner time, is 1250 ms.
  const auto drift = get_time_drift(slot_, [] {
    return system_clock::time_point(sys_days(year{2023} / 5 / 17) + 10h + 15min + 31s + 250ms);
  });
  ASSERT_TRUE(drift.has_value()) << drift.error().message();
  EXPECT_EQ(*drift, 1250);

  // Type 11 is named EAN-13 or ISBN according to the code, and each packed scan time comes back as
  // milliseconds since the Unix epoch, read as UTC.
  EXPECT_EQ(text_of(scanner_command(slot_, "get_barcodes")),
            R"({"codes":[)"
            R"({"code":"4006381333931","symbol":"EAN-13","timestamp":1684315800000},)"
            R"({"code":"9783161484100","symbol":"ISBN","timestamp":1709251199000},)"
            R"({"code":"https://example.org/\"q\"","symbol":"QR code","timestamp":946684800000}],)"
            R"("serial":"0011223344556677"})");
  // The reply carries no data, so the result is an empty object.
  EXPECT_EQ(text_of(scanner_command(slot_, "clear_barcodes")), "{}");
  EXPECT_TRUE(simulator->state().scans.empty());
  EXPECT_EQ(text_of(scanner_command(slot_, "get_barcodes")),
            R"({"codes":[],"serial":"0011223344556677"})");

  const auto closed = close_scanner(slot_);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(*closed, "success");
  // One request per command in the order they ran: get_time_drift sends the get-time request, and
  // closing sends nothing.
  EXPECT_EQ(simulator->requests(), (std::vector<Bytes>{kInterrogate, kGetTime, kGetBarcodes,
                                                       kClearBarcodes, kGetBarcodes}));
}

TEST_F(ScannerCommandsTest, DriftAgainstTheSystemClock) {
  ScannerState state;
  // Floored to whole seconds so that millis measures from exactly the time the scanner was set to;
  // the drift is then positive, above 90000 ms.
  const sys_seconds scanner_time = floor<seconds>(system_clock::now()) - 90s;
  state.fixed_clock = scanner_time;  // the scanner is a minute and a half behind
  ASSERT_NE(open_one_scanner(state), nullptr);
  // Milliseconds from the scanner's time to t, which is the drift a clock read at t would give.
  const auto millis = [&](system_clock::time_point t) {
    return (floor<milliseconds>(t) - scanner_time).count();
  };
  const auto before = system_clock::now();
  const auto drift = get_time_drift(slot_);
  const auto after = system_clock::now();
  ASSERT_TRUE(drift.has_value()) << drift.error().message();
  // The clock is read once the reply is in, so after the final read time-out, which begins no
  // earlier than the request.
  EXPECT_GE(*drift, millis(before) + 100);
  // The clock is read before get_time_drift returns, so the drift is at most what a read at after
  // would give.
  EXPECT_LE(*drift, millis(after));
}

TEST_F(ScannerCommandsTest, OpensTheFirstListedScannerOnly) {
  // ttyACM0 is listed first but has another product ID; ttyUSB1 is the second scanner.
  ASSERT_NE(plug_scanner("ttyACM0", state_with_serial(0x01), 0x0001), nullptr);
  // A built-in UART on the same pty is a non-USB port that must be passed over, even though a
  // scanner answers behind it.
  ASSERT_TRUE(tree_->add_builtin_uart("ttyS0", simulators_.back()->pty_path()));
  ScannerSimulator* first = plug_scanner("ttyUSB0", state_with_serial(0x02));
  ScannerSimulator* second = plug_scanner("ttyUSB1", state_with_serial(0x03));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  const auto opened = open_scanner(slot_, *library_);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, "success");
  // The serial ending in 02 shows that ttyUSB0 was opened.
  EXPECT_EQ(text_of(scanner_command(slot_, "interrogate")),
            R"({"battery_low":false,"serial":"0011223344556602","sw_version":"1.02    "})");
  EXPECT_TRUE(second->requests().empty());
}

TEST_F(ScannerCommandsTest, PortsThatAreNotTheScannerAreNeverOpened) {
  struct Case {
    const char* name;
    void (*build)(FakeDeviceTree&, const std::string& pty);
  };
  // Each case builds its own fresh tree and library, and any port that links does so to a live
  // simulator, so only the port search keeps it unopened.
  const Case cases[] = {
      {"nothing at all", [](FakeDeviceTree&, const std::string&) {}},
      {"a built-in UART alone",
       [](FakeDeviceTree& tree, const std::string& pty) {
         ASSERT_TRUE(tree.add_builtin_uart("ttyS0", pty));
       }},
      {"a Bluetooth port alone",
       [](FakeDeviceTree& tree, const std::string& pty) {
         ASSERT_TRUE(tree.add_bluetooth_port("rfcomm0", pty));
       }},
      {"the maker's other product",
       [](FakeDeviceTree& tree, const std::string& pty) {
         ASSERT_TRUE(tree.add_usb_port("ttyUSB0", 0x065A, 0x0008, pty));
       }},
      {"the product ID under another maker",
       [](FakeDeviceTree& tree, const std::string& pty) {
         ASSERT_TRUE(tree.add_usb_port("ttyUSB0", 0x065B, 0x0009, pty));
       }},
      {"a virtual terminal named like the scanner",
       [](FakeDeviceTree& tree, const std::string&) {
         ASSERT_TRUE(tree.add_virtual_terminal("ttyUSB0"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = FakeDeviceTree::create();
    ASSERT_TRUE(tree.has_value());
    auto simulator = testing::start_simulator();
    ASSERT_NE(simulator, nullptr);
    c.build(*tree, simulator->pty_path());
    CountingLibrary library(tree->root());
    PortSlot slot;
    const auto opened = open_scanner(slot, library);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), Error(std::string(kNotFound)));
    // No listed port was even opened, and the slot stays empty.
    EXPECT_EQ(library.opens, 0);
    EXPECT_EQ(**slot.lock(), nullptr);
  }
}

TEST_F(ScannerCommandsTest, FailedListingOrOpeningStoresNothingAndCanBeTriedAgain) {
  {
    // A root with no device tree makes listing fail, with the OS error text after a fixed prefix.
    LinuxSerialLibrary no_tree(tree_->root() / "nowhere");
    const auto opened = open_scanner(slot_, no_tree);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), Error("Unable to list serial ports: No such file or directory"));
  }
  // A scanner port whose link is missing is found, but opening it fails.
  ASSERT_TRUE(tree_->add_usb_port("ttyUSB0", 0x065A, 0x0009, std::nullopt));
  const auto unopenable = open_scanner(slot_, *library_);
  ASSERT_FALSE(unopenable.has_value());
  EXPECT_EQ(unopenable.error(), Error("No such file or directory"));
  EXPECT_EQ(**slot_.lock(), nullptr);

  auto simulator = testing::start_simulator();
  ASSERT_NE(simulator, nullptr);
  // Relinking to a live simulator lets the same port open, so the earlier failures left nothing
  // behind that blocks a retry.
  ASSERT_TRUE(tree_->relink("ttyUSB0", simulator->pty_path()));
  const auto opened = open_scanner(slot_, *library_);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, "success");
}

TEST_F(ScannerCommandsTest, OpenAndCloseTwice) {
  ASSERT_NE(open_one_scanner(), nullptr);
  const auto again = open_scanner(slot_, *library_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, "already opened");
  // The second open answered from the stored port without listing or opening again.
  EXPECT_EQ(library_->listings, 1);
  EXPECT_EQ(library_->opens, 1);

  const auto closed = close_scanner(slot_);
  const auto closed_again = close_scanner(slot_);
  ASSERT_TRUE(closed.has_value());
  ASSERT_TRUE(closed_again.has_value());
  EXPECT_EQ(*closed, "success");
  EXPECT_EQ(*closed_again, "already closed");
  // Closing released the device at once.
  EXPECT_TRUE(LinuxSerialLibrary("/").open(simulators_.back()->pty_path()).has_value());

  const auto reopened = open_scanner(slot_, *library_);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(*reopened, "success");
}

// The open-port check comes before the command name, so even unknown and empty names report it.
TEST_F(ScannerCommandsTest, NothingRunsWithoutAnOpenPort) {
  for (const std::string_view command : {"interrogate", "get_barcodes", "bogus", ""}) {
    EXPECT_EQ(text_of(scanner_command(slot_, command)), "error: scanner hasn't been opened yet");
  }
  const auto drift = get_time_drift(slot_);
  ASSERT_FALSE(drift.has_value());
  EXPECT_EQ(drift.error(), Error("scanner hasn't been opened yet"));
  // Closing an empty slot is not an error.
  const auto closed = close_scanner(slot_);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(*closed, "already closed");
}

TEST_F(ScannerCommandsTest, UnknownCommandTextsWriteNothing) {
  ScannerSimulator* simulator = open_one_scanner();
  ASSERT_NE(simulator, nullptr);
  // Names must match exactly, case and whitespace included, and the unknown name follows the
  // prefix unchanged.
  const std::pair<std::string_view, const char*> cases[] = {
      {"Interrogate", "error: unknown command: Interrogate"},
      {"", "error: unknown command: "},
      {"get_time", "error: unknown command: get_time"},
      {" interrogate", "error: unknown command:  interrogate"},
      {"clear_barcodes\n", "error: unknown command: clear_barcodes\n"},
  };
  for (const auto& [command, expected] : cases) {
    EXPECT_EQ(text_of(scanner_command(slot_, command)), expected);
  }
  // The first request the scanner ever sees is this one.
  EXPECT_TRUE(scanner_command(slot_, "interrogate").has_value());
  // So none of the unknown commands sent anything.
  EXPECT_EQ(simulator->requests(), std::vector<Bytes>{kInterrogate});
}

TEST_F(ScannerCommandsTest, FailedCommandsLeaveThePortOpenAndTheLockUsable) {
  ScannerSimulator* simulator = open_one_scanner();
  ASSERT_NE(simulator, nullptr);
  struct Case {
    const char* name;
    std::string_view command;
    Bytes reply;
    const char* expected;
  };
  // frame_reply wraps a payload as the simulator's reply, while the raw byte cases break the
  // framing itself; clear_barcodes ignores any payload.
  const Case cases[] = {
      {"interrogate payload too short", "interrogate", frame_reply(Bytes(17, 0x20)),
       "error: received malformed response for interrogate command."},
      {"get_barcodes record with bad UTF-8", "get_barcodes",
       frame_reply({1, 2, 3, 4, 5, 6, 7, 8, 6, 11, 0xFF, 0x01, 0xE4, 0xC5, 0x57}),
       "error: barcode is not valid UTF-8"},
      {"get_barcodes record past the end", "get_barcodes",
       frame_reply({1, 2, 3, 4, 5, 6, 7, 8, 0x40, 11}),
       "error: barcode record reaches past the end of the reply"},
      {"clear_barcodes with an empty reply", "clear_barcodes", frame_reply({}), "{}"},
      {"clear_barcodes with a payload", "clear_barcodes", frame_reply({0x06, 0xFF, 0x00}), "{}"},
      {"clear_barcodes with a wrong checksum",
       "clear_barcodes",
       {0x06, 0x02, 0x00, 0x5E, 0x6E},
       "error: Communication error: received data packet with invalid checksum"},
      {"header only",
       "interrogate",
       {0x06, 0x02},
       "error: Communication error: received data packet with too few bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simulator->reply_next_with(c.reply);
    EXPECT_EQ(text_of(scanner_command(slot_, c.command)), c.expected);
    // After each error a plain interrogate must succeed, which shows the port stayed open and the
    // next reply is read in step.
    EXPECT_EQ(text_of(scanner_command(slot_, "interrogate")),
              R"({"battery_low":false,"serial":"0011223344556677","sw_version":"1.02    "})");
  }

  // The first two carry time payloads that get rejected, one as a timestamp and one as malformed;
  // the third breaks the packet itself.
  const std::pair<Bytes, const char*> clock_cases[] = {
      {frame_reply({0x06, 60, 15, 10, 17, 5, 23}), "scanner has invalid timestamp"},
      {frame_reply({0x07, 30, 15, 10, 17, 5, 23}),
       "received malformed response for get_time command."},
      {{0x02, 0x02, 0x00, 0x5E, 0x6F}, "Communication error: malformed data packet"},
  };
  for (const auto& [reply, message] : clock_cases) {
    SCOPED_TRACE(message);
    simulator->reply_next_with(reply);
    const auto drift = get_time_drift(slot_);
    ASSERT_FALSE(drift.has_value());
    EXPECT_EQ(drift.error(), Error(message));
  }
  // None of these failures poisoned the lock, and the drift can be read again.
  EXPECT_FALSE(slot_.is_poisoned());
  EXPECT_TRUE(get_time_drift(slot_).has_value());
}

TEST_F(ScannerCommandsTest, LongReplyComesInManyReadsAndManyFragments) {
  ScannerState state;
  // 300 records make a reply long enough to need many reads.
  for (unsigned i = 0; i < 300; ++i) {
    state.scans.push_back(
        {11, "400638133" + std::to_string(1000 + i), pack_scan_time(2023, 5, 17, 9, i % 60, 0)});
  }
  ScannerSimulator* simulator = open_one_scanner(state);
  ASSERT_NE(simulator, nullptr);
  // kFragments has the simulator split its reply, and the result must come out the same.
  for (const Fault fault : {Fault::kNone, Fault::kFragments}) {
    SCOPED_TRACE(static_cast<int>(fault));
    simulator->set_fault(fault);
    const auto barcodes = scanner_command(slot_, "get_barcodes");
    ASSERT_TRUE(barcodes.has_value()) << barcodes.error().message();
    const json::Array& codes = barcodes->find("codes")->as_array();
    ASSERT_EQ(codes.size(), 300u);
    // The last record, i = 299, has "400638133" followed by 1000 + 299, that is "4006381331299".
    EXPECT_EQ(codes.back().find("code")->as_string(), "4006381331299");
  }
}

TEST_F(ScannerCommandsTest, PoisonedLockFailsEveryCommandAndTouchesNothing) {
  ScannerSimulator* simulator = open_one_scanner();
  ASSERT_NE(simulator, nullptr);
  poison(slot_);
  // Every entry point, open and close included, fails with the poisoned-lock message.
  const std::string poisoned(kPoisonedLockMessage);
  EXPECT_EQ(text_of(scanner_command(slot_, "interrogate")), "error: " + poisoned);
  const auto drift = get_time_drift(slot_);
  ASSERT_FALSE(drift.has_value());
  EXPECT_EQ(drift.error(), Error(poisoned));
  for (const auto& result : {open_scanner(slot_, *library_), close_scanner(slot_)}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Error(poisoned));
  }
  // Only the fixture's first open listed ports, and the scanner received no request.
  EXPECT_EQ(library_->listings, 1);
  EXPECT_TRUE(simulator->requests().empty());
  // The stored port was not closed: the device is still held.
  EXPECT_FALSE(LinuxSerialLibrary("/").open(simulator->pty_path()).has_value());
}

TEST_F(ScannerCommandsTest, PortHeldByAnotherProgram) {
  ScannerSimulator* simulator = plug_scanner("ttyUSB0");
  ASSERT_NE(simulator, nullptr);
  // Another program holds the pty, and waiting for its first line "held" makes sure it has the
  // device before the open.
  testing::Helper other("hold", simulator->pty_path());
  ASSERT_EQ(other.first_line(), "held");

  const auto refused = open_scanner(slot_, *library_);
  ASSERT_FALSE(refused.has_value());
  // The busy device is refused with the OS error text, and the slot stays empty.
  EXPECT_EQ(refused.error(), Error("Device or resource busy"));
  EXPECT_EQ(**slot_.lock(), nullptr);

  // Once the other program lets go, the same port opens.
  other.release();
  const auto opened = open_scanner(slot_, *library_);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, "success");
}

TEST_F(ScannerCommandsTest, UnpluggedWhileOpenStaysStoredUntilClosed) {
  ScannerSimulator* unplugged = open_one_scanner(state_with_serial(0xAA));
  ASSERT_NE(unplugged, nullptr);
  // The old simulator goes away and its port leaves the tree.
  unplugged->unplug();
  ASSERT_TRUE(tree_->remove_port("ttyUSB0"));
  // Plugged in again: the system lists it anew.
  ASSERT_NE(plug_scanner("ttyUSB1", state_with_serial(0xBB)), nullptr);

  // Commands on the stored port fail with the OS input/output error, and open still reports it as
  // opened without looking for the new scanner.
  EXPECT_EQ(text_of(scanner_command(slot_, "interrogate")),
            "error: Input/output error (os error 5)");
  const auto drift = get_time_drift(slot_);
  ASSERT_FALSE(drift.has_value());
  EXPECT_EQ(drift.error(), Error("Input/output error (os error 5)"));
  const auto still = open_scanner(slot_, *library_);
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(*still, "already opened");

  // Only closing clears the slot; the next open then lists anew and finds ttyUSB1, whose serial
  // ends in bb.
  const auto closed = close_scanner(slot_);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(*closed, "success");
  const auto opened = open_scanner(slot_, *library_);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, "success");
  EXPECT_EQ(text_of(scanner_command(slot_, "interrogate")),
            R"({"battery_low":false,"serial":"00112233445566bb","sw_version":"1.02    "})");
}

}  // namespace
}  // namespace velmora::scanner
