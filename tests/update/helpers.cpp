/*
 * Support for the update tests: whole-file reading, writing and sorted listing, base64 through
 * OpenSSL, and running a program with its standard streams on /dev/null. MinisignKeys makes a key
 * pair with the minisign tool in its own folder and signs data through it. make_zip builds
 * archives with libzip, including folder, symlink and DOS-attribute entries. InstallerProbe writes
 * a shell script that logs how it was run and signals through a FIFO the test polls. Every setup
 * failure throws runtime_error.
 */
#include "helpers.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

// The current environment, passed on to each spawned program.
extern char** environ;

namespace velmora::update::testing {
namespace {

// Throws, so a helper that cannot set up its files ends the test with a message instead of
// returning empty data.
[[noreturn]] void fail_setup(const std::string& what) {
  throw std::runtime_error(what);
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail_setup("cannot read " + path.string());
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    fail_setup("cannot write " + path.string());
  }
}

// Only names, one level deep, sorted so that tests can compare them against a fixed vector
// whatever order the directory yields.
std::vector<std::string> list_folder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string base64(std::string_view bytes) {
  // Four output bytes for each started group of three input bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. For example, 4 input bytes give 4*2+1 = 9. The string is then cut to
  // the returned length, which drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Spawns argv[0], searched on PATH, with stdin, stdout and stderr opened on /dev/null. It waits
// for the program and returns its exit status, or -1 if it did not exit normally.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    fail_setup("cannot run " + argv[0]);
  }
  int status = 0;
  // Retries while waitpid is interrupted by a signal.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      fail_setup("waitpid failed");
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

MinisignKeys::MinisignKeys() {
  const std::string pub = (dir_.path() / "key.pub").string();
  const std::string sec = (dir_.path() / "key.sec").string();
  // -W leaves the secret key without a password, so signing later needs no input.
  if (run({"minisign", "-G", "-W", "-p", pub, "-s", sec}) != 0) {
    fail_setup("minisign -G failed");
  }
}

std::string MinisignKeys::public_key_file() const {
  return read_file(dir_.path() / "key.pub");
}

// Writes data to a fixed file in the key folder and returns the full .minisig text, so each call
// overwrites the previous data and signature. With legacy, -l is inserted right after -S.
std::string MinisignKeys::sign(std::string_view data, bool legacy,
                               std::string_view trusted_comment) const {
  const std::filesystem::path file = dir_.path() / "data";
  const std::filesystem::path signature = dir_.path() / "data.minisig";
  write_file(file, data);
  std::vector<std::string> argv = {"minisign", "-S",
                                   "-s",       (dir_.path() / "key.sec").string(),
                                   "-m",       file,
                                   "-x",       signature.string(),
                                   "-t",       std::string(trusted_comment)};
  if (legacy) {
    argv.insert(argv.begin() + 2, "-l");
  }
  if (run(argv) != 0) {
    fail_setup("minisign -S failed");
  }
  return read_file(signature);
}

// Builds the archive in a temporary folder and returns its bytes. A symlink entry keeps its
// content as the link target and gets Unix mode S_IFLNK|0777 in the top 16 bits of its external
// attributes. When dos_attributes is set, it is then written with ZIP_OPSYS_DOS.
std::string make_zip(const std::vector<ZipEntry>& entries) {
  const TempDir dir;
  const std::filesystem::path file = dir.path() / "package.zip";
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    fail_setup("zip_open failed");
  }
  for (const ZipEntry& entry : entries) {
    zip_int64_t index = 0;
    if (entry.type == ZipEntry::Type::kFolder) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // With freep 0 the buffer is not copied, so entry.content must stay alive until zip_close,
      // which the caller's entries vector ensures.
      zip_source_t* source =
          zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index = source == nullptr ? -1
                                : zip_file_add(archive, entry.name.c_str(), source,
                                               ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // The source is freed here only when zip_file_add did not take ownership of it.
      if (index < 0) {
        zip_source_free(source);
      }
    }
    if (index < 0) {
      fail_setup(std::string("adding to the zip failed: ") + zip_strerror(archive));
    }
    if (entry.type == ZipEntry::Type::kSymlink &&
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16) != 0) {
      fail_setup("setting zip attributes failed");
    }
    if (entry.dos_attributes &&
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_DOS, *entry.dos_attributes) != 0) {
      fail_setup("setting zip attributes failed");
    }
  }
  if (zip_close(archive) != 0) {
    fail_setup(std::string("zip_close failed: ") + zip_strerror(archive));
  }
  return read_file(file);
}

std::string empty_zip() {
  // The end-of-central-directory record alone.
  std::string record = "PK\x05\x06";
  // Four signature bytes and 18 zero bytes make a 22-byte archive with no entries.
  record.append(18, '\0');
  return record;
}

// The script appends one marker line with its pid, its session id and whether descriptor 200 is
// open, then writes one byte to the FIFO. set -e stops it at the first failing step, so the byte
// marks a complete run.
InstallerProbe::InstallerProbe(const std::filesystem::path& folder) : folder_(folder) {
  const std::filesystem::path fifo = folder_ / "ran";
  if (::mkfifo(fifo.c_str(), 0600) != 0) {
    fail_setup("mkfifo failed");
  }
  // Read and write, so that the FIFO has a writer and poll waits for data, not for a hang-up.
  fifo_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fifo_ < 0) {
    fail_setup("cannot open the FIFO");
  }
  const std::string dir = folder_.string();
  script_ =
      "#!/bin/sh\n"
      "set -e\n"
      "if [ -e /proc/$$/fd/200 ]; then fd=present; else fd=absent; fi\n"
      "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
      "echo \"pid=$$ sid=$sid fd200=$fd\" >> '" +
      dir + "/marker'\n" + "printf x > '" + dir + "/ran'\n";
}

InstallerProbe::~InstallerProbe() {
  if (fifo_ >= 0) {
    ::close(fifo_);
  }
}

// Waits up to timeout for the script's byte; returns false on a timeout or a failed read.
bool InstallerProbe::wait_for_run(std::chrono::seconds timeout) {
  pollfd fd{fifo_, POLLIN, 0};
  const int ready = ::poll(&fd, 1, static_cast<int>(timeout.count() * 1000));
  char byte = 0;
  if (ready != 1 || ::read(fifo_, &byte, 1) != 1) {
    return false;
  }
  // The script's last act was that write; it is our child until it is reaped.
  int status = 0;
  while (::waitpid(-1, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// No marker file means the script never ran, so the list is empty.
std::vector<std::string> InstallerProbe::marker_lines() const {
  std::vector<std::string> lines;
  const std::filesystem::path marker = folder_ / "marker";
  if (!std::filesystem::exists(marker)) {
    return lines;
  }
  std::istringstream in(read_file(marker));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace velmora::update::testing
