// Shared helpers of the scanner tests: the simulator on a pty, and another process that holds a
// port.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/scanner/simulator.h"

namespace velmora::scanner::testing {

using Bytes = std::vector<std::uint8_t>;

// Null (and the test failed) when the pty cannot be set up.
std::unique_ptr<fixtures::ScannerSimulator> start_simulator(fixtures::ScannerState state = {});

// Every byte value once, then 00 01 02 03: whole requests of five to the simulator, which answers
// none of them.
Bytes every_byte_value();

// The bytes of the requests the simulator has taken, from request number `first` on.
Bytes received_since(const fixtures::ScannerSimulator& simulator, std::size_t first);

// Changes the terminal's settings the way an earlier program would: opened, set and closed again.
void leave_line(const std::string& pty, const std::function<void(termios&)>& change);

// 9600 baud, 8N1, no flow control, and no processing of the bytes in either direction.
void expect_scanner_line(const std::optional<termios>& line);

// Puts the terminal behind `pty` into cooked mode (line editing, echo, signals, output
// processing, XON/XOFF, parity, 115200 baud), so that opening has to undo all of it.
void cook_line(const std::string& pty);

// scanner_port_holder in a process of its own; its standard input stays open as long as this
// object, and the process is waited for when it goes.
class Helper {
 public:
  Helper(const std::string& mode, const std::string& device);
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper();

  // The first line the helper printed, without its line feed.
  std::string first_line();
  // Ends its standard input and waits for it to exit.
  void release();

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

}  // namespace velmora::scanner::testing
