/*
 * Unpacks the one installer program from an update package that is held in memory as a zip
 * archive. unpack_installer opens the bytes through libzip with consistency checks. It accepts the
 * archive only if it has exactly one entry, and that entry has a plain name, is a regular file, is
 * not encrypted and states a size within the limit. It then creates a PrivateFolder and streams
 * the entry into an owner-only executable file there, counting the bytes actually read against
 * both the stated size and the limit. It keeps the folder only after the file is complete and
 * closed. Every failure returns the same top-level message with its own causes, and a failure
 * after the folder exists leaves the folder to PrivateFolder's destructor to remove.
 */
#include "update/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "support/unique_fd.h"
#include "support/unique_handle.h"
#include "update/private_folder.h"

namespace velmora::update {
namespace {

// Every error from unpack_installer carries this message; the specific reason and any library text
// go in its causes.
constexpr std::string_view kCannotUnpack = "the update package could not be unpacked";
// The MS-DOS attribute bit of a folder, used in the external attributes of other systems.
constexpr zip_uint32_t kDosDirectory = 0x10;

using Archive = UniqueHandle<zip_t, zip_discard>;
using Entry = UniqueHandle<zip_file_t, zip_fclose>;
using Source = UniqueHandle<zip_source_t, zip_source_free>;

// Owns a libzip error struct, initialised on construction and finalised on destruction; copying is
// deleted so that one struct is never finalised twice.
class ZipError {
 public:
  ZipError() { zip_error_init(&error_); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
  ~ZipError() { zip_error_fini(&error_); }
  zip_error_t* get() noexcept { return &error_; }
  // Copies libzip's message into a std::string before the struct is finalised.
  std::string text() { return zip_error_strerror(&error_); }

 private:
  zip_error_t error_;
};

Unexpected<Error> cannot_unpack(std::vector<std::string> causes) {
  return unexpected(Error(std::string(kCannotUnpack), std::move(causes)));
}

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

// Keeps the installer path a direct child of the private folder. "setup", for example, passes,
// while "a/b", "..\\x", "." and the empty name fail.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

// Reads the external attributes of entry 0; if they cannot be read, the entry counts as not
// regular.
bool is_regular_file(zip_t* archive) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, 0, 0, &system, &attributes) != 0) {
    return false;
  }
  // For Unix archives the high 16 bits hold the file mode: 0x81ED0000 gives mode 0100755, which is
  // S_IFREG, while 0x41ED0000 gives 040755, which is a folder and fails.
  if (system == ZIP_OPSYS_UNIX) {
    // Some tools leave the file type out; a mode without one is a plain file.
    const auto type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
    return type == 0 || type == S_IFREG;
  }
  // Other systems are judged only by the DOS folder bit.
  return (attributes & kDosDirectory) == 0;
}

// Loops because write may take fewer bytes than asked, advancing past what it took; EINTR retries,
// and any other error fails with errno's text.
Expected<void> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(errno_text(errno));
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace

Expected<std::filesystem::path> unpack_installer(std::string_view package,
                                                 const std::filesystem::path& parent,
                                                 std::uint64_t max_installer_bytes) {
  ZipError error;
  // The buffer source is created without taking ownership, so `package` must stay alive while the
  // archive is read, which it does within this call.
  Source source(zip_source_buffer_create(package.data(), package.size(), 0, error.get()));
  if (!source) {
    return cannot_unpack({"not a zip archive", error.text()});
  }
  const Archive archive(
      zip_open_from_source(source.get(), ZIP_RDONLY | ZIP_CHECKCONS, error.get()));
  if (!archive) {
    return cannot_unpack({"not a zip archive", error.text()});
  }
  // The archive owns its source from now on.
  static_cast<void>(source.release());

  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  // An archive of three files, for example, fails with "it holds 3 entries, expected 1".
  if (entries != 1) {
    return cannot_unpack({"it holds " + std::to_string(entries) +
                          (entries == 1 ? " entry" : " entries") + ", expected 1"});
  }
  const char* raw_name = zip_get_name(archive.get(), 0, 0);
  // A missing name becomes the empty string, which is_plain_name rejects.
  const std::string name = raw_name != nullptr ? raw_name : "";
  if (!is_plain_name(name)) {
    return cannot_unpack({"the entry `" + name + "` is not a plain file name"});
  }
  if (!is_regular_file(archive.get())) {
    return cannot_unpack({"the entry `" + name + "` is not a regular file"});
  }
  zip_stat_t stat;
  zip_stat_init(&stat);
  // The stated size must be known, because it drives both the early limit check and the
  // exact-length check after copying.
  if (zip_stat_index(archive.get(), 0, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
    return cannot_unpack(
        {"cannot read the entry `" + name + "`", zip_error_strerror(zip_get_error(archive.get()))});
  }
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
    return cannot_unpack({"the entry `" + name + "` is encrypted"});
  }
  // This early rejection trusts the stated size; the read loop below re-checks against the bytes
  // that actually arrive.
  if (stat.size > max_installer_bytes) {
    return cannot_unpack({"the entry `" + name + "` is larger than " +
                          std::to_string(max_installer_bytes) + " bytes"});
  }

  // Removed again unless the unpacking succeeds.
  auto folder = PrivateFolder::make(parent, kInstallerFolderPrefix);
  if (!folder) {
    return cannot_unpack({"cannot create a folder in `" + parent.string() + "`", folder.error()});
  }
  const std::filesystem::path installer = folder->path() / name;

  const Entry entry(zip_fopen_index(archive.get(), 0, 0));
  if (!entry) {
    return cannot_unpack(
        {"cannot read the entry `" + name + "`", zip_error_strerror(zip_get_error(archive.get()))});
  }
  // O_EXCL and O_NOFOLLOW make creation fail if anything, including a symbolic link, already has
  // that name, instead of writing through it.
  UniqueFd out(
      ::open(installer.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU));
  if (!out) {
    return cannot_unpack({"cannot write `" + installer.string() + "`", errno_text(errno)});
  }
  // Executable whatever the umask says.
  if (::fchmod(out.get(), S_IRWXU) != 0) {
    return cannot_unpack({"cannot write `" + installer.string() + "`", errno_text(errno)});
  }
  // A fixed 64 KiB buffer keeps memory use the same whatever the entry's size.
  std::vector<char> buffer(std::size_t{64} * 1024);
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (got < 0) {
      return cannot_unpack(
          {"cannot read the entry `" + name + "`", zip_file_strerror(entry.get())});
    }
    if (got == 0) {
      break;
    }
    total += static_cast<std::uint64_t>(got);
    // The stated size is only a claim of the archive; the bytes themselves count.
    if (total > stat.size || total > max_installer_bytes) {
      return cannot_unpack({"the entry `" + name + "` is longer than it states"});
    }
    if (Expected<void> written = write_all(out.get(), buffer.data(), static_cast<std::size_t>(got));
        !written) {
      return cannot_unpack(
          {"cannot write `" + installer.string() + "`", written.error().message()});
    }
  }
  // A stream that ends early, such as 80 bytes read of 100 stated, is rejected here.
  if (total != stat.size) {
    return cannot_unpack({"the entry `" + name + "` is shorter than it states"});
  }
  // A failed close counts as a failed write, since the file may not be complete.
  if (!out.close()) {
    return cannot_unpack({"cannot write `" + installer.string() + "`", errno_text(errno)});
  }
  // Only now is the folder marked to survive; on every earlier return its destructor removes it
  // with the partial file.
  folder->keep();
  return installer;
}

}  // namespace velmora::update
