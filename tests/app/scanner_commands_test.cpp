// The scanner commands through the dispatcher, against the scanner simulator on a pty behind a
// fake device tree.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/application_state.h"
#include "app/dispatcher.h"
#include "command_pieces.h"
#include "fixtures/scanner/fake_device_tree.h"
#include "fixtures/scanner/simulator.h"
#include "json/reader.h"
#include "json/writer.h"
#include "reply_recorder.h"
#include "scanner/serial_port_linux.h"

namespace velmora::app {
namespace {

using testing::rejected;
using testing::ReplyRecorder;
using testing::resolved;

// Each test gets a simulator on a pty with a low battery, a fixed clock and three stored scans, a
// fake device tree with a built-in UART and a USB port leading to that pty, and command pieces
// whose serial library is rooted at that tree.
class ScannerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::ScannerState scanner;
    scanner.battery_low = true;
    // The scanner's clock stays fixed while the host clock moves on, which is why get_time_drift
    // below expects an unsigned value.
    scanner.fixed_clock = std::chrono::sys_days{std::chrono::year{2023} / 5 / 17} +
                          std::chrono::hours{10} + std::chrono::minutes{15} +
                          std::chrono::seconds{30};
    const std::uint32_t when = fixtures::pack_scan_time(2023, 5, 17, 9, 30, 0);
    // Two identical scans are stored so the test can see that get_barcodes returns duplicates as
    // they are rather than merging them.
    scanner.scans = {{11, "4006381333931", when}, {11, "4006381333931", when}, {1, "ABC-1", when}};
    auto simulator = fixtures::ScannerSimulator::start(scanner);
    ASSERT_TRUE(simulator.has_value()) << simulator.error().message();
    simulator_ = std::move(*simulator);
    auto tree = fixtures::FakeDeviceTree::create();
    ASSERT_TRUE(tree.has_value()) << tree.error().message();
    tree_.emplace(std::move(*tree));
    // ttyS0 has no device behind it; only the USB port leads to the simulator's pty.
    ASSERT_TRUE(tree_->add_builtin_uart("ttyS0", std::nullopt).has_value());
    ASSERT_TRUE(tree_->add_usb_port("ttyUSB0", 0x065A, 0x0009, simulator_->pty_path()).has_value());
    testing::CommandPieces pieces;
    pieces.serial_ports = std::make_unique<scanner::LinuxSerialLibrary>(tree_->root().string());
    state_ = &testing::register_pieces(shared_, std::move(pieces));
  }

  // A fresh recorder per call; the scanner commands answer before dispatch_command returns, so the
  // reply is read without waiting, and a missing one becomes a default Reply so the comparison
  // fails rather than throwing.
  contract::Reply dispatch(std::string command, const char* arguments = "{}") {
    ReplyRecorder recorder;
    dispatch_command(recorder.invocation(shared_, std::move(command), *json::parse(arguments)));
    EXPECT_EQ(recorder.replies(), 1);  // synchronous: answered before dispatch returns
    return recorder.reply().value_or(contract::Reply{});
  }

  std::unique_ptr<fixtures::ScannerSimulator> simulator_;
  std::optional<fixtures::FakeDeviceTree> tree_;
  contract::SharedState shared_;
  ApplicationState* state_ = nullptr;  // owned by shared_
};

TEST_F(ScannerCommandsTest, WholeRoad) {
  // A second open or close resolves with a note instead of being rejected.
  EXPECT_EQ(dispatch("open_scanner"), resolved("success"));
  EXPECT_EQ(dispatch("open_scanner"), resolved("already opened"));

  const contract::Reply identity = dispatch("scanner_command", "{\"command\":\"interrogate\"}");
  EXPECT_EQ(json::write(identity.value),
            "{\"battery_low\":true,\"serial\":\"0011223344556677\",\"sw_version\":\"1.02    \"}");

  const contract::Reply drift = dispatch("get_time_drift");
  ASSERT_TRUE(drift.resolved) << json::write(drift.value);
  EXPECT_TRUE(drift.value.kind() == json::Kind::kUnsigned);  // the scanner's clock is behind

  const contract::Reply barcodes =
      dispatch("scanner_command", "{\"command\":\"get_barcodes\",\"x\":1}");
  // Scan type 11 comes back as "EAN-13" and type 1 as "Code 39"; all three scans share one packed
  // time, so all carry the same millisecond timestamp, and the unrecognised "x" argument is
  // ignored.
  EXPECT_EQ(json::write(barcodes.value),
            "{\"codes\":[{\"code\":\"4006381333931\",\"symbol\":\"EAN-13\",\"timestamp\":"
            "1684315800000},{\"code\":\"4006381333931\",\"symbol\":\"EAN-13\",\"timestamp\":"
            "1684315800000},{\"code\":\"ABC-1\",\"symbol\":\"Code 39\",\"timestamp\":"
            "1684315800000}],\"serial\":\"0011223344556677\"}");

  EXPECT_EQ(dispatch("scanner_command", "{\"command\":\"clear_barcodes\"}"),
            resolved(json::Object{}));
  EXPECT_EQ(json::write(dispatch("scanner_command", "{\"command\":\"get_barcodes\"}").value),
            "{\"codes\":[],\"serial\":\"0011223344556677\"}");

  EXPECT_EQ(dispatch("close_scanner"), resolved("success"));
  EXPECT_EQ(dispatch("close_scanner"), resolved("already closed"));

  const auto requests = simulator_->requests();
  // Five frames, one for each of the five dispatches above that talk to the scanner; opening and
  // closing the port add none.
  ASSERT_EQ(requests.size(), 5U);
  EXPECT_EQ(requests[0], (std::vector<std::uint8_t>{0x01, 0x02, 0x00, 0x9F, 0xDE}));
  EXPECT_EQ(requests[1], (std::vector<std::uint8_t>{0x0A, 0x02, 0x00, 0x5D, 0xAF}));
  EXPECT_EQ(requests[2], (std::vector<std::uint8_t>{0x07, 0x02, 0x00, 0x9E, 0x3E}));
  EXPECT_EQ(requests[3], (std::vector<std::uint8_t>{0x02, 0x02, 0x00, 0x9F, 0x2E}));
}

TEST_F(ScannerCommandsTest, CommandArgumentIsCheckedBeforeThePort) {
  const std::pair<const char*, std::string> cases[] = {
      {"{}",
       "invalid args `command` for command `scanner_command`: command scanner_command missing "
       "required key command"},
      {"null",
       "invalid args `command` for command `scanner_command`: command scanner_command missing "
       "required key command"},
      {"{\"command\":7}",
       "invalid args `command` for command `scanner_command`: invalid type: integer `7`, "
       "expected a borrowed string"},
      {"{\"command\":null}",
       "invalid args `command` for command `scanner_command`: invalid type: null, expected a "
       "borrowed string"},
  };
  // JSON null as the whole arguments is reported the same way as an object missing the key, while
  // a wrong type names the value that was found.
  for (const auto& [arguments, text] : cases) {
    EXPECT_EQ(dispatch("scanner_command", arguments), rejected(text)) << arguments;
  }
  // A word the scanner does not know passes the dispatcher and is the command's to answer.
  EXPECT_EQ(dispatch("scanner_command", "{\"command\":\"Interrogate\"}"),
            rejected("scanner hasn't been opened yet"));
  // Before the open, even an unknown word gets the not-opened rejection, so that check comes
  // first; after it, words are matched exactly, so the capitalised one and the empty string are
  // unknown.
  EXPECT_EQ(dispatch("open_scanner"), resolved("success"));
  EXPECT_EQ(dispatch("scanner_command", "{\"command\":\"Interrogate\"}"),
            rejected("unknown command: Interrogate"));
  EXPECT_EQ(dispatch("scanner_command", "{\"command\":\"\"}"), rejected("unknown command: "));
  // Nothing reached the simulator: a rejected name writes no frame.
  EXPECT_TRUE(simulator_->requests().empty());
}

TEST_F(ScannerCommandsTest, ArgumentlessCommandsIgnoreWhatComes) {
  // Non-object arguments such as null or an array are accepted as well, since these commands read
  // no keys.
  for (const char* arguments : {"null", "{}", "[1]", "{\"state\":7,\"info\":null,\"extra\":[]}"}) {
    EXPECT_EQ(dispatch("close_scanner", arguments), resolved("already closed")) << arguments;
    EXPECT_EQ(dispatch("get_time_drift", arguments), rejected("scanner hasn't been opened yet"))
        << arguments;
  }
}

TEST_F(ScannerCommandsTest, NoScannerAndPoisonedLock) {
  // With the USB port gone, only the built-in UART is left, and open_scanner finds no scanner.
  ASSERT_TRUE(tree_->remove_port("ttyUSB0").has_value());
  EXPECT_EQ(dispatch("open_scanner"),
            rejected("Didn't find USB barcode scanner, make sure it's properly connected."));
  ApplicationState& state = *state_;
  // Throwing while the guard is held poisons scanner_port; from then on every scanner command is
  // rejected with the poison message, whatever its arguments.
  EXPECT_THROW(
      {
        auto guard = state.scanner_port.lock();
        throw std::runtime_error("a failing holder");
      },
      std::runtime_error);
  for (const char* command : {"open_scanner", "close_scanner", "get_time_drift"}) {
    EXPECT_EQ(dispatch(command), rejected("tried to lock a poisonous Mutex")) << command;
  }
  EXPECT_EQ(dispatch("scanner_command", "{\"command\":\"interrogate\"}"),
            rejected("tried to lock a poisonous Mutex"));
}

}  // namespace
}  // namespace velmora::app
