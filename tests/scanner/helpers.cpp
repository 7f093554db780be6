/*
 * Gives the scanner tests their shared setup and checks: starting the pty simulator, building byte
 * runs, collecting what the simulator received, changing or checking a pty's termios settings from
 * outside, and running the port-holder program as a child process. Helper owns that child through
 * two pipes: to_child_ feeds the child's standard input and from_child_ reads its standard output.
 * release closes the input pipe and reaps the child, and the destructor does the same and then
 * closes the output pipe. Problems are reported as gtest failures rather than thrown.
 */
#include "scanner/helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace velmora::scanner::testing {

// On failure the simulator's error text becomes a non-fatal failure and null comes back, so
// callers must check the pointer before they use it.
std::unique_ptr<fixtures::ScannerSimulator> start_simulator(fixtures::ScannerState state) {
  auto simulator = fixtures::ScannerSimulator::start(std::move(state));
  if (!simulator) {
    ADD_FAILURE() << simulator.error().message();
    return nullptr;
  }
  return std::move(*simulator);
}

// The 256 values plus four more make 260 bytes, exactly 52 requests of five.
Bytes every_byte_value() {
  Bytes bytes;
  for (int byte = 0; byte < 256; ++byte) {
    bytes.push_back(static_cast<std::uint8_t>(byte));
  }
  bytes.insert(bytes.end(), {0x00, 0x01, 0x02, 0x03});
  return bytes;
}

// Takes one snapshot of the request list and appends requests from index `first` on, in order; a
// `first` at or past the count gives no bytes.
Bytes received_since(const fixtures::ScannerSimulator& simulator, std::size_t first) {
  const auto requests = simulator.requests();
  Bytes bytes;
  for (std::size_t i = first; i < requests.size(); ++i) {
    bytes.insert(bytes.end(), requests[i].begin(), requests[i].end());
  }
  return bytes;
}

// O_NOCTTY keeps the pty from becoming the test's controlling terminal. If the open fails,
// ASSERT_GE returns from this void function and the settings stay as they were.
void leave_line(const std::string& pty, const std::function<void(termios&)>& change) {
  const int fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << pty;
  termios settings{};
  EXPECT_EQ(::tcgetattr(fd, &settings), 0);
  change(settings);
  EXPECT_EQ(::tcsetattr(fd, TCSANOW, &settings), 0);
  ::close(fd);
}

void expect_scanner_line(const std::optional<termios>& line) {
  ASSERT_TRUE(line.has_value());
  const termios& settings = *line;
  EXPECT_EQ(cfgetispeed(&settings), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B9600));
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // Parity of any kind, two stop bits and hardware flow control must all be off, which gives 8N1.
  EXPECT_EQ(settings.c_cflag & (PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK |
                                PARMRK | BRKINT | IGNBRK),
            0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
}

// Sets the flags that expect_scanner_line requires to be clear and clears CLOCAL, which it
// requires to be set. A passing check after the next open therefore shows that the open rewrote
// each of them.
void cook_line(const std::string& pty) {
  leave_line(pty, [](termios& cooked) {
    cooked.c_iflag |= ICRNL | IXON | IXOFF | INPCK | ISTRIP | BRKINT;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    cooked.c_cflag |= PARENB | CSTOPB | CRTSCTS;
    cooked.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
    ::cfsetispeed(&cooked, B115200);
    ::cfsetospeed(&cooked, B115200);
  });
}

// The pipes are close-on-exec so the parent's ends do not leak into the child. The dup2 actions
// give the child copies on fds 0 and 1 that stay open across exec.
Helper::Helper(const std::string& mode, const std::string& device) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string program = SCANNER_PORT_HOLDER;
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(mode.c_str()),
                        const_cast<char*>(device.c_str()), nullptr};
  if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) {
    ADD_FAILURE() << "cannot start " << program;
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The parent closed the child's ends first, so the child's stdin ends as soon as to_child_
  // closes, and reads on from_child_ see end of file once the child exits.
  to_child_ = in[1];
  from_child_ = out[0];
}

// release runs first, so the child has exited before the read end is closed.
Helper::~Helper() {
  release();
  if (from_child_ >= 0) {
    ::close(from_child_);
  }
}

// Reads one byte per poll so that nothing after the line is consumed. A 30-second silence, a read
// error, end of file or the line feed ends the loop, and the bytes read so far are returned.
std::string Helper::first_line() {
  std::string line;
  char c = 0;
  for (;;) {
    pollfd readable{from_child_, POLLIN, 0};
    if (::poll(&readable, 1, 30000) != 1 || ::read(from_child_, &c, 1) != 1 || c == '\n') {
      return line;
    }
    line += c;
  }
}

// Closing to_child_ ends the child's standard input, which the hold and exclusive modes wait for
// before they exit. waitpid then blocks until the child is gone. Resetting both fields to -1 makes
// a second call, such as the one from the destructor, do nothing.
void Helper::release() {
  if (to_child_ >= 0) {
    ::close(to_child_);
    to_child_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

}  // namespace velmora::scanner::testing
