#include "scanner/serial_port_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "support/text.h"
#include "support/unique_fd.h"

namespace velmora::scanner {
namespace {

constexpr std::chrono::milliseconds kReadTimeout{100};

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills the buffer).
[[maybe_unused]] const char* strerror_result(const char* text, const char* /*buffer*/) {
  return text;
}
[[maybe_unused]] const char* strerror_result(int /*status*/, const char* buffer) {
  return buffer;
}

// The system's text for an error number.
std::string system_text(int error) {
  char buffer[256] = {};
  return std::string(
      trim(strerror_result(strerror_r(error, buffer, sizeof buffer), buffer), kAsciiWhiteSpace));
}

// The form that write and read errors take: the system's text and the number.
std::string os_error_text(int error) {
  return system_text(error) + " (os error " + std::to_string(error) + ")";
}

std::optional<std::uint16_t> read_usb_id(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) {
    return std::nullopt;
  }
  const std::string_view text = trim(line, kAsciiWhiteSpace);
  std::uint16_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return id;
}

// The IDs of the USB device that `device` sits under (or is): the nearest directory on the way
// up to `sys` that carries idVendor and idProduct.
std::optional<UsbIds> usb_ancestor(std::filesystem::path device, const std::filesystem::path& sys) {
  for (; device != sys && device != device.parent_path(); device = device.parent_path()) {
    const auto vendor = read_usb_id(device / "idVendor");
    const auto product = read_usb_id(device / "idProduct");
    if (vendor && product) {
      return UsbIds{*vendor, *product};
    }
  }
  return std::nullopt;
}

void make_raw_9600_8n1(termios& settings) {
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                             ICRNL | IXON | IXOFF | IXANY | INPCK);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // The kind of parity too: inert without PARENB on most drivers, but not left to chance.
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CREAD | CLOCAL;
  // Reads are driven by poll, so the driver's own read timer stays off.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
}

class LinuxSerialPort final : public SerialPort {
 public:
  explicit LinuxSerialPort(UniqueFd fd) : fd_(std::move(fd)) {}
  ~LinuxSerialPort() override {
    // The exclusive flag belongs to the terminal, not to this descriptor, and would outlive
    // the close while anything else still holds the device.
    if (exclusive_) {
      ::ioctl(fd_.get(), TIOCNXCL);
    }
  }

  Expected<void> take_and_configure() {
    // A privileged process passes another program's TIOCEXCL, so the flag is asked first; a
    // terminal that is already exclusive stays that program's.
    int already_exclusive = 0;
    if (::ioctl(fd_.get(), TIOCGEXCL, &already_exclusive) != 0) {
      return fail(system_text(errno));
    }
    if (already_exclusive != 0) {
      return fail(system_text(EBUSY));
    }
    if (::ioctl(fd_.get(), TIOCEXCL) != 0) {
      return fail(system_text(errno));
    }
    exclusive_ = true;
    termios settings{};
    if (::tcgetattr(fd_.get(), &settings) != 0) {
      return fail(system_text(errno));
    }
    make_raw_9600_8n1(settings);
    if (::cfsetispeed(&settings, B9600) != 0 || ::cfsetospeed(&settings, B9600) != 0 ||
        ::tcsetattr(fd_.get(), TCSANOW, &settings) != 0) {
      return fail(system_text(errno));
    }
    // A line without modem control (a pseudo-terminal, some adapters) has no DTR or RTS to
    // drop.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd_.get(), TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
      return fail(system_text(errno));
    }
    return {};
  }

  Expected<void> write_all(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
      if (written > 0) {
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        continue;
      }
      if (written == 0) {
        return fail("failed to write whole buffer");
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN) {
        return fail(os_error_text(errno));
      }
      pollfd writable{fd_.get(), POLLOUT, 0};
      if (::poll(&writable, 1, -1) < 0 && errno != EINTR) {
        return fail(os_error_text(errno));
      }
    }
    return {};
  }

  Expected<std::size_t, ReadError> read(std::span<std::uint8_t> buffer) override {
    using namespace std::chrono;
    if (buffer.empty()) {
      return std::size_t{0};
    }
    const auto deadline = steady_clock::now() + kReadTimeout;
    for (;;) {
      // To the nanosecond: a time-out rounded up to whole milliseconds would add to every
      // exchange.
      const auto left = std::max(deadline - steady_clock::now(), steady_clock::duration::zero());
      const auto whole = floor<seconds>(left);
      const timespec wait{static_cast<time_t>(whole.count()),
                          static_cast<long>(duration_cast<nanoseconds>(left - whole).count())};
      pollfd readable{fd_.get(), POLLIN, 0};
      const int ready = ::ppoll(&readable, 1, &wait, nullptr);
      if (ready < 0) {
        if (errno == EINTR) {
          continue;
        }
        return unexpected(ReadError{false, os_error_text(errno)});
      }
      if (ready == 0) {
        return unexpected(ReadError{true, "Operation timed out"});
      }
      const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
      if (got > 0) {
        return static_cast<std::size_t>(got);
      }
      if (got == 0) {
        // A terminal reads as ended only once it has been hung up: the device is gone.
        return unexpected(ReadError{false, os_error_text(EIO)});
      }
      if (errno != EINTR && errno != EAGAIN) {
        return unexpected(ReadError{false, os_error_text(errno)});
      }
    }
  }

 private:
  UniqueFd fd_;
  bool exclusive_ = false;
};

}  // namespace

LinuxSerialLibrary::LinuxSerialLibrary(std::filesystem::path root) : root_(std::move(root)) {}

Expected<std::vector<PortEntry>> LinuxSerialLibrary::list_ports() {
  namespace fs = std::filesystem;
  const fs::path class_dir = root_ / "sys/class/tty";
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator it(class_dir, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  if (error) {
    return fail("Unable to list serial ports: " +
                std::string(trim(error.message(), kAsciiWhiteSpace)));
  }
  std::sort(names.begin(), names.end());

  const fs::path sys = fs::weakly_canonical(root_ / "sys", error);
  std::vector<PortEntry> ports;
  for (const std::string& name : names) {
    // Virtual terminals and the like have no device behind them.
    const fs::path device = fs::canonical(class_dir / name / "device", error);
    if (error) {
      continue;
    }
    ports.push_back(PortEntry{"/dev/" + name, usb_ancestor(device, sys)});
  }
  return ports;
}

Expected<std::unique_ptr<SerialPort>> LinuxSerialLibrary::open(std::string_view name) {
  const std::filesystem::path file = root_ / std::filesystem::path(name).relative_path();
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    return fail(system_text(errno));
  }
  // TIOCEXCL turns away every later open of the device except by a privileged process; the
  // flock also turns away every other instance of this program, privileged or not, and is
  // reported as the busy device that TIOCEXCL would report. A failure below undoes both, so the
  // device is left free.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return fail(system_text(errno == EWOULDBLOCK ? EBUSY : errno));
  }
  auto port = std::make_unique<LinuxSerialPort>(std::move(fd));
  if (auto configured = port->take_and_configure(); !configured) {
    return unexpected(std::move(configured).error());
  }
  return std::unique_ptr<SerialPort>(std::move(port));
}

}  // namespace velmora::scanner
