// A pty dressed as a UART behind the calls the serial layer makes, for a test program linked with
// -Wl,--wrap=ioctl,--wrap=write,--wrap=tcgetattr,--wrap=tcsetattr. A pty has no modem lines,
// forces 8 bits without parity whatever it is told, and takes every write whole; the UART this
// stands for has DTR and RTS (raised again when the speed leaves 0 baud, as a serial driver
// does), keeps the character size, parity and every other control flag it was given, and can
// take writes in pieces or fail them. Calls on every other descriptor pass through unchanged.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace velmora::scanner::testing {

enum class Writes {
  kWhole,
  kTwoBytesACall,
  kTwoBytesThenWouldBlock,   // two bytes, then EAGAIN, two bytes, EAGAIN, ...
  kTwoBytesThenInterrupted,  // two bytes, then EINTR, two bytes, EINTR, ...
  kNothing,                  // every write returns 0
  kTwoBytesThenFails,        // two bytes, then EIO for good
};

// One at a time; the pty goes back to being a plain pty when it goes.
class FakeUart {
 public:
  // Starts with DTR and RTS up, as a serial port is after its open.
  explicit FakeUart(const std::string& pty);
  FakeUart(const FakeUart&) = delete;
  FakeUart& operator=(const FakeUart&) = delete;
  ~FakeUart();

  // TIOCM_* bits.
  int modem_lines() const;
  // Setting, raising or dropping lines fails with this errno from now on; 0 for none.
  void fail_modem_control(int error);

  void set_writes(Writes writes);
  // Calls of write() on the line so far, failed ones included.
  std::size_t write_calls() const;
};

}  // namespace velmora::scanner::testing
