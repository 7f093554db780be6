// Another process for the tests of exclusive opening.
//
//   scanner_port_holder hold DEVICE    opens DEVICE as the program does, prints "held" (or the
//                                      error's message) and keeps it until stdin ends
//   scanner_port_holder exclusive DEVICE  opens DEVICE as another program would, with TIOCEXCL
//                                      and no other lock, prints "held" (or the system's text)
//                                      and keeps it until stdin ends
//   scanner_port_holder plain DEVICE   as the unprivileged user 65534, opens DEVICE without any
//                                      lock of its own and prints "opened" or the system's text
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string_view>

#include "scanner/serial_port_linux.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  const std::string_view mode = argv[1];
  const char* device = argv[2];
  if (mode == "hold") {
    velmora::scanner::LinuxSerialLibrary library("/");
    auto port = library.open(device);
    std::cout << (port ? "held" : port.error().message()) << std::endl;
    char ignored = 0;
    while (std::cin.get(ignored)) {
    }
    return port ? 0 : 1;
  }
  if (mode == "exclusive") {
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool held = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0;
    std::cout << (held ? "held" : std::strerror(errno)) << std::endl;
    char ignored = 0;
    while (std::cin.get(ignored)) {
    }
    // As a real terminal does with its last close; the tests' pty keeps the flag.
    if (held) {
      ::ioctl(fd, TIOCNXCL);
    }
    return held ? 0 : 1;
  }
  if (mode == "plain") {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      std::cout << "cannot drop privileges: " << std::strerror(errno) << std::endl;
      return 1;
    }
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    std::cout << (fd >= 0 ? "opened" : std::strerror(errno)) << std::endl;
    return fd >= 0 ? 0 : 1;
  }
  return 2;
}
