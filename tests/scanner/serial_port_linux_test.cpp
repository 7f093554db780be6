/*
 * Exercises LinuxSerialLibrary against a FakeDeviceTree rooted in its own directory, and against a
 * scanner simulator that serves a pty. The listing and open-error tests use the tree alone.
 * OpenPtyTest opens the pty and checks several things: the line settings that open applies, the
 * read timeout, byte transparency after another program's termios changes, and the exclusive hold.
 * The hold is probed from child processes through testing::Helper. Errors are compared as Error
 * values that carry the system's own text.
 */
#include "scanner/serial_port_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "fixtures/scanner/fake_device_tree.h"
#include "scanner/helpers.h"

namespace velmora::scanner {
namespace {

using fixtures::FakeDeviceTree;
using testing::Bytes;

// Every added port but the virtual terminal tty0 is expected, named under /dev whatever the tree's
// root is. The list is sorted as plain strings, so rfcomm0 comes first and ttyUSB10 follows
// ttyUSB1. USB ids appear only for ports added as USB, and the fourth argument of add_usb_port
// does not change the listing.
TEST(ListPortsTest, EveryTerminalWithADeviceInNameOrderWithItsUsbIds) {
  auto created = FakeDeviceTree::create();
  ASSERT_TRUE(created.has_value()) << created.error().message();
  FakeDeviceTree& tree = *created;
  ASSERT_TRUE(tree.add_usb_port("ttyUSB1", 0x065A, 0x0009, std::nullopt));
  ASSERT_TRUE(tree.add_builtin_uart("ttyS0", std::nullopt));
  ASSERT_TRUE(tree.add_usb_port("ttyUSB0", 0x065A, 0x0009, "/dev/null"));
  ASSERT_TRUE(tree.add_virtual_terminal("tty0"));
  ASSERT_TRUE(tree.add_bluetooth_port("rfcomm0", std::nullopt));
  ASSERT_TRUE(tree.add_usb_port("ttyACM0", 0x065A, 0x0001, std::nullopt));
  ASSERT_TRUE(tree.add_usb_port("ttyUSB10", 0xABCD, 0xEF01, std::nullopt));

  LinuxSerialLibrary library(tree.root());
  const auto ports = library.list_ports();
  ASSERT_TRUE(ports.has_value()) << ports.error().message();
  const std::vector<PortEntry> expected = {
      {"/dev/rfcomm0", std::nullopt},
      {"/dev/ttyACM0", UsbIds{0x065A, 0x0001}},
      {"/dev/ttyS0", std::nullopt},
      {"/dev/ttyUSB0", UsbIds{0x065A, 0x0009}},
      {"/dev/ttyUSB1", UsbIds{0x065A, 0x0009}},
      {"/dev/ttyUSB10", UsbIds{0xABCD, 0xEF01}},
  };
  EXPECT_EQ(*ports, expected);
}

TEST(ListPortsTest, NoTerminalsAtAllIsAnEmptyListAndNoTerminalFolderAnError) {
  auto created = FakeDeviceTree::create();
  ASSERT_TRUE(created.has_value()) << created.error().message();
  FakeDeviceTree& tree = *created;
  // A root with no terminals lists nothing. A root that does not exist fails, with the listing
  // prefix in front of the system's text.
  const auto none = LinuxSerialLibrary(tree.root()).list_ports();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  const auto missing = LinuxSerialLibrary(tree.root() / "nowhere").list_ports();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), Error("Unable to list serial ports: No such file or directory"));
}

TEST(OpenPortTest, FailuresGiveTheSystemsText) {
  auto created = FakeDeviceTree::create();
  ASSERT_TRUE(created.has_value()) << created.error().message();
  FakeDeviceTree& tree = *created;
  ASSERT_TRUE(tree.add_usb_port("ttyUSB0", 0x065A, 0x0009, std::nullopt));
  ASSERT_TRUE(tree.add_usb_port("ttyUSB1", 0x065A, 0x0009, tree.root() / "gone"));
  { std::ofstream(tree.root() / "dev/ttyS0") << "not a terminal"; }
  // ttyUSB0 was added with no target and ttyUSB1 with a path that does not exist, so both give
  // ENOENT. ttyS0 is a regular file and fails the terminal ioctl, and /dev is a directory. Unlike
  // list_ports, open gives the system text with no prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"/dev/ttyUSB0", "No such file or directory"},
      {"/dev/ttyUSB1", "No such file or directory"},
      {"/dev/ttyS0", "Inappropriate ioctl for device"},
      {"/dev", "Is a directory"},
  };
  LinuxSerialLibrary library(tree.root());
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    const auto port = library.open(name);
    ASSERT_FALSE(port.has_value());
    EXPECT_EQ(port.error(), Error(message));
  }
}

// Whether the terminal is in exclusive mode (a privileged process can still open it to ask).
bool held_exclusively(const std::string& device) {
  // Opens non-blocking so the probe cannot hang. EBUSY from open already means the exclusive flag
  // turned this caller away.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return errno == EBUSY;
  }
  int exclusive = 0;
  const bool asked = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
  ::close(fd);
  // A failed TIOCGEXCL counts as not held.
  return asked && exclusive != 0;
}

// Each test gets its own simulator and pty. library_ is rooted at / so the pty path is opened as
// given.
class OpenPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator_ = testing::start_simulator();
    ASSERT_NE(simulator_, nullptr);
  }
  Expected<std::unique_ptr<SerialPort>> open() { return library_.open(simulator_->pty_path()); }

  std::unique_ptr<fixtures::ScannerSimulator> simulator_;
  LinuxSerialLibrary library_{"/"};
};

TEST_F(OpenPtyTest, OpensThroughTheDeviceTreeWithTheScannersLineSettings) {
  auto created = FakeDeviceTree::create();
  ASSERT_TRUE(created.has_value()) << created.error().message();
  FakeDeviceTree& tree = *created;
  ASSERT_TRUE(tree.add_usb_port("ttyUSB0", 0x065A, 0x0009, simulator_->pty_path()));
  // The tree's ttyUSB0 leads to the simulator's pty. cook_line changes its settings first, so the
  // check that follows reflects what open set.
  testing::cook_line(simulator_->pty_path());

  const auto port = LinuxSerialLibrary(tree.root()).open("/dev/ttyUSB0");
  ASSERT_TRUE(port.has_value()) << port.error().message();
  testing::expect_scanner_line(simulator_->line_settings());
}

// With the peer silent, read ends with timed_out set instead of blocking or returning zero bytes.
TEST_F(OpenPtyTest, ReadWithNothingToReadTimesOut) {
  const auto port = open();
  ASSERT_TRUE(port.has_value()) << port.error().message();
  std::uint8_t buffer[16];
  const auto got = (*port)->read(buffer);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().timed_out);
}

TEST_F(OpenPtyTest, EveryByteCrossesBothWaysWhateverAnEarlierProgramLeftOnTheLine) {
  using Change = std::function<void(termios&)>;
  // leave_line puts each change on the line before the open, and the open must undo it. Otherwise
  // bytes would be altered, doubled, swallowed, echoed or held back, or a read would wait for 200
  // bytes.
  std::vector<std::pair<const char*, Change>> cases = {
      {"0xFF doubled as a parity mark", [](termios& t) { t.c_iflag |= PARMRK | INPCK; }},
      {"eighth bit stripped", [](termios& t) { t.c_iflag |= ISTRIP; }},
      {"CR and NL swapped", [](termios& t) { t.c_iflag |= INLCR | ICRNL; }},
      {"CR dropped", [](termios& t) { t.c_iflag |= IGNCR; }},
      {"flow control characters taken", [](termios& t) { t.c_iflag |= IXON | IXOFF | IXANY; }},
      {"breaks ignored or signalled", [](termios& t) { t.c_iflag |= IGNBRK | BRKINT; }},
      {"upper case folded",
       [](termios& t) {
         t.c_iflag |= IUCLC;
         t.c_lflag |= IEXTEN;
       }},
      {"output processed", [](termios& t) { t.c_oflag |= OPOST | ONLCR | OCRNL | OLCUC; }},
      {"echo", [](termios& t) { t.c_lflag |= ECHO | ECHONL | ECHOE | ECHOK | ECHOCTL; }},
      {"line editing and signals", [](termios& t) { t.c_lflag |= ICANON | ISIG | IEXTEN; }},
      {"a read waits for 200 bytes",
       [](termios& t) {
         t.c_cc[VMIN] = 200;
         t.c_cc[VTIME] = 0;
       }},
      {"7 bits, parity, 2 stop bits, hardware flow control, 115200 baud",
       [](termios& t) {
         t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | CLOCAL)) | CS7 | PARENB | PARODD |
                     CSTOPB | CRTSCTS;
         ::cfsetispeed(&t, B115200);
         ::cfsetospeed(&t, B115200);
       }},
  };
  // The copy is taken before appending, so the combined case neither reads the vector it is being
  // added to nor runs itself.
  const auto every = cases;
  cases.emplace_back("all of it at once", [every](termios& t) {
    for (const auto& [name, change] : every) {
      change(t);
    }
  });

  // To the peer: every byte value. From the peer: every value up and down again, which also
  // leaves the flow started where a fault lets XON and XOFF act.
  const Bytes out = testing::every_byte_value();
  // in leaves out the last four values of out, so its last rising byte is repeated as the first
  // falling one.
  Bytes in(out.begin(), out.end() - 4);
  in.insert(in.end(), out.rbegin() + 4, out.rend());
  // Written last, to see that nothing came back to the peer in between (an echo).
  const Bytes marker{0xAA, 0x55, 0xAA, 0x55, 0xAA};
  // With this fault set the simulator answers nothing, so the only bytes the port can read are
  // those put_on_line sends.
  simulator_->set_fault(fixtures::Fault::kNoAnswer);

  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    testing::leave_line(simulator_->pty_path(), change);
    auto port = open();
    ASSERT_TRUE(port.has_value()) << port.error().message();
    testing::expect_scanner_line(simulator_->line_settings());

    const std::size_t before = simulator_->requests().size();
    ASSERT_TRUE((*port)->write_all(out).has_value());
    // The peer must hold the whole of out before it sends in.
    ASSERT_TRUE(simulator_->wait_for_requests(before + out.size() / 5));

    EXPECT_TRUE(simulator_->put_on_line(in));
    Bytes received;
    // Reading stops at the first timeout, which marks the end of in; any other error fails the
    // case.
    for (;;) {
      std::uint8_t buffer[512];
      const auto got = (*port)->read(buffer);
      if (!got) {
        EXPECT_TRUE(got.error().timed_out) << got.error().message;
        break;
      }
      received.insert(received.end(), buffer, buffer + *got);
    }
    EXPECT_EQ(received, in);

    ASSERT_TRUE((*port)->write_all(marker).has_value());
    ASSERT_TRUE(simulator_->wait_for_requests(before + out.size() / 5 + 1));
    Bytes expected = out;
    expected.insert(expected.end(), marker.begin(), marker.end());
    // Only out and then the marker may reach the peer. An echo of in would sit between them.
    EXPECT_EQ(testing::received_since(*simulator_, before), expected);
  }
}

TEST_F(OpenPtyTest, HeldExclusivelyUntilReleased) {
  auto first = open();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // A second instance in this process, and one in another process (both privileged here).
  const auto second = open();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), Error("Device or resource busy"));
  {
    testing::Helper other("hold", simulator_->pty_path());
    EXPECT_EQ(other.first_line(), "Device or resource busy");
  }
  // Destroying the port releases the hold, and a new open then succeeds. The Helper's scope ends
  // earlier, so its process is gone first.
  first->reset();
  auto again = open();
  ASSERT_TRUE(again.has_value()) << again.error().message();
}

TEST_F(OpenPtyTest, AnotherProcessHoldingThePortKeepsItFromUs) {
  // Another instance of this program, and another program that holds the terminal with TIOCEXCL
  // alone, which a privileged process would pass.
  for (const char* mode : {"hold", "exclusive"}) {
    SCOPED_TRACE(mode);
    // "hold" runs this library in another process, and "exclusive" only sets TIOCEXCL. Both report
    // "held" once they have the terminal.
    testing::Helper other(mode, simulator_->pty_path());
    ASSERT_EQ(other.first_line(), "held");
    const auto refused = open();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Error("Device or resource busy"));
    EXPECT_TRUE(held_exclusively(simulator_->pty_path()));  // turned away, the hold untouched
    other.release();
    const auto opened = open();
    EXPECT_TRUE(opened.has_value()) << opened.error().message();
  }
}

TEST_F(OpenPtyTest, AnUnprivilegedProgramWithoutLocksIsTurnedAwayWhileHeld) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs to start a process as another user";
  }
  // World read-write lets the unprivileged helper open the pty at all, so any refusal it gets can
  // only come from the hold.
  ASSERT_EQ(::chmod(simulator_->pty_path().c_str(), 0666), 0);
  {
    auto port = open();
    ASSERT_TRUE(port.has_value()) << port.error().message();
    testing::Helper plain("plain", simulator_->pty_path());
    EXPECT_EQ(plain.first_line(), "Device or resource busy");
  }
  // Released: the exclusive flag does not outlive the port.
  testing::Helper plain("plain", simulator_->pty_path());
  EXPECT_EQ(plain.first_line(), "opened");
}

}  // namespace
}  // namespace velmora::scanner
