// Port listing over USB id files of any content: a terminal takes the IDs of the nearest USB device
// above it whose idVendor and idProduct both hold a 16-bit hexadecimal number on their first line
// (white space around it allowed), here the adapter or else the root hub above it. The first input
// byte says how many of the following bytes are the idVendor file; the rest is idProduct.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "fixtures/scanner/fake_device_tree.h"
#include "scanner/serial_port_linux.h"

namespace {

using velmora::fixtures::FakeDeviceTree;
using velmora::scanner::UsbIds;

constexpr UsbIds kRootHub{0x1d6b, 0x0002};

FakeDeviceTree& device_tree() {
  static FakeDeviceTree tree = [] {
    // On a memory file system where there is one: every input rewrites two files.
    const std::filesystem::path shm = "/dev/shm";
    std::error_code error;
    auto created = std::filesystem::is_directory(shm, error)
                       ? FakeDeviceTree::create_at(
                             shm / ("velmora-fuzz-devices-" + std::to_string(::getpid())))
                       : FakeDeviceTree::create();
    if (!created || !created->add_usb_port("ttyUSB0", 0x065A, 0x0009, std::nullopt)) {
      std::abort();
    }
    return std::move(*created);
  }();
  return tree;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The rule, written out apart from the program's reading of it.
std::optional<std::uint16_t> expected_id(std::string_view file) {
  std::string_view line = file.substr(0, file.find('\n'));
  while (!line.empty() && is_space(line.front())) {
    line.remove_prefix(1);
  }
  while (!line.empty() && is_space(line.back())) {
    line.remove_suffix(1);
  }
  if (line.empty()) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : line) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'f';
    const bool upper = c >= 'A' && c <= 'F';
    if (!digit && !lower && !upper) {
      return std::nullopt;
    }
    value =
        value * 16 + static_cast<std::uint32_t>(digit ? c - '0' : (lower ? c - 'a' : c - 'A') + 10);
    if (value > 0xFFFF) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t vendor_size = input.empty() ? 0 : std::min<std::size_t>(data[0], size - 1);
  const std::string_view vendor = input.substr(input.empty() ? 0 : 1, vendor_size);
  const std::string_view product = input.substr(std::min<std::size_t>(size, 1 + vendor_size));

  FakeDeviceTree& tree = device_tree();
  if (!tree.write_usb_id_files("ttyUSB0", vendor, product)) {
    std::abort();
  }
  const auto ports = velmora::scanner::LinuxSerialLibrary(tree.root()).list_ports();
  if (!ports || ports->size() != 1 || ports->front().name != "/dev/ttyUSB0") {
    std::abort();
  }
  const auto vendor_id = expected_id(vendor);
  const auto product_id = expected_id(product);
  const UsbIds expected = vendor_id && product_id ? UsbIds{*vendor_id, *product_id} : kRootHub;
  if (ports->front().usb != expected) {
    std::abort();
  }
  return 0;
}
