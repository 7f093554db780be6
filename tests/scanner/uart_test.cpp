// The serial layer on what a pty cannot show: modem lines, a driver that keeps the character size
// and parity it is given, and writes the kernel takes in pieces (a pty dressed as a UART).
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <optional>

#include "scanner/helpers.h"
#include "scanner/packet.h"
#include "scanner/serial_port_linux.h"
#include "scanner/uart_seam.h"

namespace velmora::scanner {
namespace {

using fixtures::Fault;
using testing::Bytes;
using testing::FakeUart;
using testing::Writes;

// The request bytes that one exchange of command 0x01 is expected to put on the line.
// expect_interrogate compares the simulator's last request with them, and the failed-write test
// resends a suffix of them.
const Bytes kInterrogate{0x01, 0x02, 0x00, 0x9F, 0xDE};

// Each test gets a fresh simulator and a FakeUart built on the simulator's pty path. open() opens
// that same path, so the port under test and the fake act on one device.
class UartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator_ = testing::start_simulator();
    // If the simulator did not start, the fatal assertion ends SetUp before uart_ is built, and
    // the test body is skipped.
    ASSERT_NE(simulator_, nullptr);
    uart_.emplace(simulator_->pty_path());
  }

  Expected<std::unique_ptr<SerialPort>> open() {
    return LinuxSerialLibrary("/").open(simulator_->pty_path());
  }

  // Either line being up counts. The tests expect both lines down, so one raised line is already a
  // failure.
  bool dtr_or_rts() const { return (uart_->modem_lines() & (TIOCM_DTR | TIOCM_RTS)) != 0; }

  // A fatal assertion inside this helper returns only from the helper. The caller's later checks
  // still run unless gtest is told otherwise.
  void expect_interrogate(SerialPort& port) {
    const auto payload = exchange_packet(port, 0x01);
    ASSERT_TRUE(payload.has_value()) << payload.error().message();
    EXPECT_EQ(payload->size(), 18u);
    EXPECT_EQ(simulator_->requests().back(), kInterrogate);
  }

  std::unique_ptr<fixtures::ScannerSimulator> simulator_;
  // The fake is optional so that a test can destroy it and build it again on the same path, as the
  // modem-line test does for each case.
  std::optional<FakeUart> uart_;
};

TEST_F(UartTest, EightBitsNoParityOneStopBitWhateverTheDriverKept) {
  // Leaves the line as the scanner never uses it: 5-bit characters, mark or space parity, two stop
  // bits, hardware flow control, the receiver off and modem status honoured. The open must replace
  // every one of these.
  testing::leave_line(simulator_->pty_path(), [](termios& t) {
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | CLOCAL | CREAD)) | CS5 | PARENB |
                PARODD | CMSPAR | CSTOPB | CRTSCTS;
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
  });
  const auto left = simulator_->line_settings();
  ASSERT_TRUE(left.has_value());
  // Confirms that the odd settings really survived on the device. The check after open() then
  // shows that the open rewrote them instead of inheriting them.
  ASSERT_EQ(left->c_cflag & CSIZE, static_cast<tcflag_t>(CS5));  // kept, as a UART would

  const auto port = open();
  ASSERT_TRUE(port.has_value()) << port.error().message();
  testing::expect_scanner_line(simulator_->line_settings());
}

TEST_F(UartTest, DtrAndRtsAreDroppedOnOpenAndStayDown) {
  // A driver raises both lines whenever the speed leaves 0 baud, so they have to be dropped
  // after the line settings, not before.
  const std::pair<const char*, speed_t> cases[] = {{"lines up since the device's open", B9600},
                                                   {"line left at 0 baud", B0}};
  // The fake is rebuilt first, so the lines start from whatever the device's own open left. The
  // speed is then set before the port opens. The lines are checked after the open and again after
  // an exchange, so a later raise also fails the test.
  for (const auto& [name, speed] : cases) {
    SCOPED_TRACE(name);
    uart_.reset();
    uart_.emplace(simulator_->pty_path());
    testing::leave_line(simulator_->pty_path(), [speed = speed](termios& t) {
      ::cfsetispeed(&t, speed);
      ::cfsetospeed(&t, speed);
    });
    auto port = open();
    ASSERT_TRUE(port.has_value()) << port.error().message();
    EXPECT_FALSE(dtr_or_rts()) << uart_->modem_lines();
    expect_interrogate(**port);
    EXPECT_FALSE(dtr_or_rts()) << uart_->modem_lines();
  }
}

TEST_F(UartTest, ModemControlThatFailsFailsTheOpenUnlessTheLineHasNone) {
  struct Case {
    const char* name;
    int error;
    const char* message;  // null when the open succeeds
  };
  const Case cases[] = {
      {"device error", EIO, "Input/output error"},
      {"no modem control", ENOTTY, nullptr},
      {"no modem control, older drivers", EINVAL, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The injected errno holds for later modem-control calls on the fake until it is set back to
    // 0. The value 0 also means no fault.
    uart_->fail_modem_control(c.error);
    auto port = open();
    if (c.message == nullptr) {
      ASSERT_TRUE(port.has_value()) << port.error().message();
      expect_interrogate(**port);
      continue;
    }
    ASSERT_FALSE(port.has_value());
    EXPECT_EQ(port.error(), Error(c.message));
    // Nothing is left holding the device.
    uart_->fail_modem_control(0);
    auto again = open();
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_FALSE(dtr_or_rts());
  }
}

TEST_F(UartTest, AWriteTakenInPiecesIsContinuedToTheEnd) {
  auto port = open();
  ASSERT_TRUE(port.has_value()) << port.error().message();
  const Bytes every_value = testing::every_byte_value();

  // In every mode the fake takes the write two bytes at a time. The last two modes add a
  // would-block or interrupted call in between, as their names say.
  for (const Writes writes : {Writes::kTwoBytesACall, Writes::kTwoBytesThenWouldBlock,
                              Writes::kTwoBytesThenInterrupted}) {
    SCOPED_TRACE(static_cast<int>(writes));
    uart_->set_writes(writes);
    const std::size_t calls = uart_->write_calls();
    expect_interrogate(**port);
    // kInterrogate has five bytes, so taking two bytes a call needs at least three calls (2 + 2 +
    // 1). Fewer calls means the write was never split.
    EXPECT_GE(uart_->write_calls() - calls, 3u);

    // With no answer expected, raw data of every byte value can be written without an exchange
    // waiting on a reply.
    simulator_->set_fault(Fault::kNoAnswer);
    const std::size_t before = simulator_->requests().size();
    ASSERT_TRUE((*port)->write_all(every_value).has_value());
    // Waits until the simulator has logged before + size / 5 more requests. Everything received
    // since `before` must then equal every_value, whole and in order.
    ASSERT_TRUE(simulator_->wait_for_requests(before + every_value.size() / 5));
    EXPECT_EQ(testing::received_since(*simulator_, before), every_value);
    // Restores answers so that the next mode's interrogate gets its reply.
    simulator_->set_fault(Fault::kNone);
  }
}

TEST_F(UartTest, AWriteTheKernelStopsTakingFails) {
  struct Case {
    const char* name;
    Writes writes;
    const char* message;
    std::size_t sent;  // bytes of the request that reached the scanner
  };
  const Case cases[] = {
      {"takes no byte", Writes::kNothing, "failed to write whole buffer", 0},
      {"fails after two bytes", Writes::kTwoBytesThenFails, "Input/output error (os error 5)", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto port = open();
    ASSERT_TRUE(port.has_value()) << port.error().message();
    // The write mode is set only after the open, so the open itself is not disturbed.
    uart_->set_writes(c.writes);
    const auto failed = exchange_packet(**port, 0x01);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), Error(c.message));

    // The rest of the request completes what the scanner got: that was the first bytes alone.
    uart_->set_writes(Writes::kWhole);
    const std::size_t before = simulator_->requests().size();
    // Writing kInterrogate from byte c.sent onward must complete exactly one request. This proves
    // that only c.sent bytes had arrived: with sent 2, the last three bytes finish it.
    ASSERT_TRUE((*port)->write_all(std::span(kInterrogate).subspan(c.sent)).has_value());
    ASSERT_TRUE(simulator_->wait_for_requests(before + 1));
    EXPECT_EQ(simulator_->requests().back(), kInterrogate);
  }
}

}  // namespace
}  // namespace velmora::scanner
