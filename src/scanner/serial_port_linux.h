// The Linux backend of the serial-port layer: ports from sysfs, devices through termios.
#pragma once

#include <filesystem>

#include "scanner/serial_port.h"

namespace velmora::scanner {

class LinuxSerialLibrary final : public SerialLibrary {
 public:
  // Ports are listed from <root>/sys/class/tty and opened under <root>; the names handed out
  // are the system's own ("/dev/ttyUSB0") whatever the root.
  explicit LinuxSerialLibrary(std::filesystem::path root);

  Expected<std::vector<PortEntry>> list_ports() override;
  Expected<std::unique_ptr<SerialPort>> open(std::string_view name) override;

 private:
  std::filesystem::path root_;
};

}  // namespace velmora::scanner
