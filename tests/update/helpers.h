// Test peers for the update check: temporary folders, key pairs and signatures made by the real
// minisign tool, zip archives made with libzip, and an installer script that reports its run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/temp_dir.h"

namespace velmora::update::testing {

using fixtures::TempDir;

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The names in `folder`, sorted.
std::vector<std::string> list_folder(const std::filesystem::path& folder);

std::string base64(std::string_view bytes);

// Runs a program (looked up in PATH) with stdin, stdout and stderr on /dev/null; its exit code.
int run(const std::vector<std::string>& argv);

// A key pair without a password, made by `minisign -G -W` in a folder of its own.
class MinisignKeys {
 public:
  MinisignKeys();
  std::string public_key_file() const;
  std::string public_key_setting() const { return base64(public_key_file()); }
  // The signature file that `minisign -S` (with -l for the legacy form) writes for `data`.
  std::string sign(
      std::string_view data, bool legacy = false,
      std::string_view trusted_comment = "timestamp:1700000000\tfile:package.zip") const;

 private:
  TempDir dir_;
};

struct ZipEntry {
  std::string name;
  std::string content;
  enum class Type { kFile, kFolder, kSymlink } type = Type::kFile;
  // Set: made on Windows, with these MS-DOS attributes and no Unix mode.
  std::optional<std::uint32_t> dos_attributes = std::nullopt;
};
std::string make_zip(const std::vector<ZipEntry>& entries);
// A zip archive with no entry (libzip writes none: it removes an empty archive).
std::string empty_zip();

// A shell script that appends one line "pid=<its pid> sid=<its session> fd200=<present|absent>"
// to `folder`/marker and then writes to the FIFO `folder`/ran.
class InstallerProbe {
 public:
  explicit InstallerProbe(const std::filesystem::path& folder);
  InstallerProbe(const InstallerProbe&) = delete;
  InstallerProbe& operator=(const InstallerProbe&) = delete;
  ~InstallerProbe();

  const std::string& script() const { return script_; }
  // Waits until a run of the script has finished writing, then reaps it; false on time-out.
  bool wait_for_run(std::chrono::seconds timeout = std::chrono::seconds(60));
  std::vector<std::string> marker_lines() const;

 private:
  std::filesystem::path folder_;
  std::string script_;
  int fifo_ = -1;
};

}  // namespace velmora::update::testing
