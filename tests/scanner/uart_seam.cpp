/*
 * Backs FakeUart by taking the program's ioctl, write, tcgetattr and tcsetattr calls through the
 * linker's --wrap, and checking each descriptor against the one installed pty. A match is decided
 * by character device number, so every descriptor later opened on that pty counts. Other
 * descriptors and other ioctl requests go straight to the C library. The state sits in one
 * process-wide optional under a mutex: the constructor fills it from the pty, the destructor
 * empties it, and every accessor dereferences it.
 */
#include "scanner/uart_seam.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <optional>

// The linker sends the program's calls here and the __real_ names to the C library.
// NOLINTBEGIN(bugprone-reserved-identifier): the names --wrap gives.
extern "C" {
int __real_ioctl(int fd, unsigned long request, ...);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_tcgetattr(int fd, termios* settings);
int __real_tcsetattr(int fd, int actions, const termios* settings);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace velmora::scanner::testing {
namespace {

constexpr int kDtrRts = TIOCM_DTR | TIOCM_RTS;

// The emulated driver state of one pty. device is the pty's st_rdev.
struct Uart {
  dev_t device = 0;
  int modem_lines = kDtrRts;
  int modem_error = 0;
  // What the driver keeps of the settings; the pty keeps all the rest itself.
  tcflag_t cflag = 0;
  speed_t ispeed = 0;
  speed_t ospeed = 0;
  Writes writes = Writes::kWhole;
  std::size_t write_calls = 0;
  bool held_back = false;  // the next call takes no byte
};

// The wrapped calls have no other way to reach the fake than state of this file; the simulator's
// thread writes through them too, hence the lock.
struct Installed {
  std::mutex mutex;
  std::optional<Uart> uart;
};

Installed& installed() {
  static Installed state;
  return state;
}

// Compares by device rather than by descriptor number, so descriptors from any open of the pty
// match.
bool is_device(int fd, dev_t device) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == device;
}

// The fake's state while `fd` is its line, under the lock that `lock` takes.
Uart* line_of(int fd, std::unique_lock<std::mutex>& lock) {
  // On a match the lock stays held, and the caller must keep it while using the pointer. Otherwise
  // the lock is released before null is returned.
  Installed& state = installed();
  lock = std::unique_lock(state.mutex);
  if (!state.uart || !is_device(fd, state.uart->device)) {
    lock.unlock();
    return nullptr;
  }
  return &*state.uart;
}

bool is_modem_request(unsigned long request) {
  return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

int fake_ioctl(int fd, unsigned long request, void* argument) {
  std::unique_lock<std::mutex> lock;
  // Requests other than the four modem ones never take the lock.
  Uart* uart = is_modem_request(request) ? line_of(fd, lock) : nullptr;
  if (uart == nullptr) {
    return __real_ioctl(fd, request, argument);
  }
  int* bits = static_cast<int*>(argument);
  // TIOCMGET still answers while modem_error is set; only the three changing requests fail.
  if (request == TIOCMGET) {
    *bits = uart->modem_lines;
    return 0;
  }
  if (uart->modem_error != 0) {
    errno = uart->modem_error;
    return -1;
  }
  if (request == TIOCMSET) {
    uart->modem_lines = *bits;
  } else if (request == TIOCMBIS) {
    uart->modem_lines |= *bits;
  } else {
    uart->modem_lines &= ~*bits;
  }
  return 0;
}

ssize_t fake_write(int fd, const void* data, size_t size) {
  std::unique_lock<std::mutex> lock;
  Uart* uart = line_of(fd, lock);
  if (uart == nullptr) {
    return __real_write(fd, data, size);
  }
  ++uart->write_calls;
  const Writes writes = uart->writes;
  const bool held_back = uart->held_back;
  // Failing is for good; the other kinds alternate.
  uart->held_back = writes == Writes::kTwoBytesThenFails || !held_back;
  // The lock is released before the real write, which may block, because the simulator's thread
  // also writes through this wrapper and needs the lock.
  lock.unlock();
  // A one-byte write still writes that one byte.
  const std::size_t piece = std::min<std::size_t>(size, 2);
  switch (writes) {
    case Writes::kWhole:
      break;
    case Writes::kTwoBytesACall:
      return __real_write(fd, data, piece);
    case Writes::kTwoBytesThenWouldBlock:
    case Writes::kTwoBytesThenInterrupted:
      if (held_back) {
        errno = writes == Writes::kTwoBytesThenWouldBlock ? EAGAIN : EINTR;
        return -1;
      }
      return __real_write(fd, data, piece);
    case Writes::kNothing:
      return 0;
    case Writes::kTwoBytesThenFails:
      if (held_back) {
        errno = EIO;
        return -1;
      }
      return __real_write(fd, data, piece);
  }
  return __real_write(fd, data, size);
}

int fake_tcgetattr(int fd, termios* settings) {
  // The pty's own answer fills every field first. Then cflag and both speeds are replaced by the
  // fake's, so the caller reads back the size, parity and speed it set rather than the pty's
  // forced values.
  if (__real_tcgetattr(fd, settings) != 0) {
    return -1;
  }
  std::unique_lock<std::mutex> lock;
  if (const Uart* uart = line_of(fd, lock); uart != nullptr) {
    settings->c_cflag = uart->cflag;
    settings->c_ispeed = uart->ispeed;
    settings->c_ospeed = uart->ospeed;
  }
  return 0;
}

// A driver hangs up (drops DTR and RTS) at 0 baud and raises both again once a speed is set.
int fake_tcsetattr(int fd, int actions, const termios* settings) {
  // The pty is still set, so the input, output and local flags take effect on it. The fake records
  // the settings only after that call succeeds.
  if (__real_tcsetattr(fd, actions, settings) != 0) {
    return -1;
  }
  std::unique_lock<std::mutex> lock;
  if (Uart* uart = line_of(fd, lock); uart != nullptr) {
    // CBAUD masks the speed bits of c_cflag. For example, going from 9600 to B0 drops DTR and RTS,
    // going from B0 to 9600 raises both, and going from 9600 to 115200 leaves them as they were.
    const bool was_hung_up = (uart->cflag & CBAUD) == B0;
    const bool hangs_up = (settings->c_cflag & CBAUD) == B0;
    uart->cflag = settings->c_cflag;
    uart->ispeed = settings->c_ispeed;
    uart->ospeed = settings->c_ospeed;
    if (hangs_up) {
      uart->modem_lines &= ~kDtrRts;
    } else if (was_hung_up) {
      uart->modem_lines |= kDtrRts;
    }
  }
  return 0;
}

}  // namespace

FakeUart::FakeUart(const std::string& pty) {
  Uart uart;
  struct stat status {};
  termios settings{};
  const int fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Calls __real_tcgetattr directly, and the pty's current cflag and speeds become the fake's
  // starting values.
  EXPECT_TRUE(fd >= 0 && ::fstat(fd, &status) == 0 && __real_tcgetattr(fd, &settings) == 0) << pty;
  if (fd >= 0) {
    ::close(fd);
  }
  uart.device = status.st_rdev;
  uart.cflag = settings.c_cflag;
  uart.ispeed = settings.c_ispeed;
  uart.ospeed = settings.c_ospeed;
  std::lock_guard lock(installed().mutex);
  EXPECT_FALSE(installed().uart.has_value()) << "one fake UART at a time";
  installed().uart = uart;
}

FakeUart::~FakeUart() {
  std::lock_guard lock(installed().mutex);
  installed().uart.reset();
}

int FakeUart::modem_lines() const {
  std::lock_guard lock(installed().mutex);
  return installed().uart->modem_lines;
}

void FakeUart::fail_modem_control(int error) {
  std::lock_guard lock(installed().mutex);
  installed().uart->modem_error = error;
}

void FakeUart::set_writes(Writes writes) {
  std::lock_guard lock(installed().mutex);
  installed().uart->writes = writes;
  // Clearing held_back makes each new mode start with a call that takes bytes.
  installed().uart->held_back = false;
}

std::size_t FakeUart::write_calls() const {
  std::lock_guard lock(installed().mutex);
  return installed().uart->write_calls;
}

}  // namespace velmora::scanner::testing

// NOLINTBEGIN(bugprone-reserved-identifier): the names --wrap gives.
extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
  // The one variadic argument is read as a pointer. The four modem requests take an int pointer,
  // and other requests get the same value forwarded to the real call.
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return velmora::scanner::testing::fake_ioctl(fd, request, argument);
}

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
  return velmora::scanner::testing::fake_write(fd, data, size);
}

extern "C" int __wrap_tcgetattr(int fd, termios* settings) {
  return velmora::scanner::testing::fake_tcgetattr(fd, settings);
}

extern "C" int __wrap_tcsetattr(int fd, int actions, const termios* settings) {
  return velmora::scanner::testing::fake_tcsetattr(fd, actions, settings);
}
// NOLINTEND(bugprone-reserved-identifier)
