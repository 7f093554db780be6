/*
 * Drives unpack_installer over archives built by make_zip. It must accept exactly one regular file
 * with a plain name, write it with mode 0700 into a new 0700 folder named velmora-update-… under
 * the given parent, and return the file's path. Refusals are compared by their rejection text.
 * Each refusal also checks with list_folder that the parent was left empty. An optional third
 * argument caps the size of the entry.
 */
#include "update/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "update/helpers.h"

namespace velmora::update {
namespace {

using testing::empty_zip;
using testing::list_folder;
using testing::make_zip;
using testing::read_file;
using testing::TempDir;
using testing::ZipEntry;

// lstat does not follow links, so a symbolic link would report S_IFLNK rather than its target's
// mode. If lstat fails, EXPECT records it and the zeroed mode is returned, so the mode checks that
// follow fail as well.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode;
}

TEST(PackageTest, UnpacksTheOneInstallerIntoAPrivateFolder) {
  const TempDir parent;
  // 17 bytes of script plus 200000 padding bytes make 200017 in all, so reading the file back
  // checks that a large entry is written in full.
  const std::string content = "#!/bin/sh\nexit 0\n" + std::string(200000, '#');
  const Expected<std::filesystem::path> installer =
      unpack_installer(make_zip({{"velmora-setup.sh", content}}), parent.path());
  ASSERT_TRUE(installer) << installer.error().rejection_text();
  EXPECT_EQ(installer->filename(), "velmora-setup.sh");
  EXPECT_EQ(installer->parent_path().parent_path(), parent.path());
  EXPECT_TRUE(installer->parent_path().filename().string().starts_with("velmora-update-"));
  EXPECT_EQ(read_file(*installer), content);
  // The file-type bits are compared along with the permissions, so anything other than a regular
  // file with exactly rwx for the owner fails.
  EXPECT_EQ(mode_of(*installer), S_IFREG | 0700);
  EXPECT_EQ(mode_of(installer->parent_path()), S_IFDIR | 0700);

  // A second unpacking gets a folder of its own.
  const Expected<std::filesystem::path> again =
      unpack_installer(make_zip({{"velmora-setup.sh", "x"}}), parent.path());
  ASSERT_TRUE(again);
  // The first installer must still hold its content after the second unpacking, so a new unpacking
  // never writes over an earlier one.
  EXPECT_NE(again->parent_path(), installer->parent_path());
  EXPECT_EQ(read_file(*installer), content);
}

TEST(PackageTest, ReadsAnEntryMadeOnWindowsByItsAttributes) {
  struct Case {
    std::uint32_t attributes;
    bool unpacked;
  };
  const Case cases[] = {
      {0x20, true},   // archive: a file as Windows writes it
      {0x00, true},   // no attribute at all
      {0x21, true},   // read-only too
      {0x10, false},  // a folder
      {0x30, false},  // a folder with its archive bit
  };
  for (const Case& c : cases) {
    // Each case gets a fresh parent, so an empty parent after a refusal shows that this case, not
    // an earlier one, left nothing behind.
    const TempDir parent;
    const std::string package =
        make_zip({{"setup.exe", "MZ", ZipEntry::Type::kFile, c.attributes}});
    const Expected<std::filesystem::path> installer = unpack_installer(package, parent.path());
    if (c.unpacked) {
      ASSERT_TRUE(installer) << c.attributes << ": " << installer.error().rejection_text();
      EXPECT_EQ(read_file(*installer), "MZ") << c.attributes;
      // Even the read-only attribute yields 0700, so the owner can still run and remove the
      // installer.
      EXPECT_EQ(mode_of(*installer), S_IFREG | 0700) << c.attributes;
    } else {
      ASSERT_FALSE(installer) << c.attributes;
      EXPECT_EQ(installer.error().rejection_text(),
                "the update package could not be unpacked: the entry `setup.exe` is not a "
                "regular file")
          << c.attributes;
      EXPECT_EQ(list_folder(parent.path()), std::vector<std::string>{}) << c.attributes;
    }
  }
}

TEST(PackageTest, SizeLimitCountsTheInstallersBytes) {
  const TempDir parent;
  const std::string package = make_zip({{"setup", std::string(100, 'a')}});
  // The limit is inclusive: the entry holds 100 bytes, so a limit of 100 passes and 99 is refused,
  // with the limit named in the message.
  EXPECT_TRUE(unpack_installer(package, parent.path(), 100));
  const Expected<std::filesystem::path> over = unpack_installer(package, parent.path(), 99);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().rejection_text(),
            "the update package could not be unpacked: the entry `setup` is larger than 99 bytes");
}

TEST(PackageTest, RefusesAnythingButOnePlainFileAndLeavesNothing) {
  using Type = ZipEntry::Type;
  struct Case {
    std::string name;
    std::string package;
    std::string rejection;
  };
  // Two cases fail before any entry is checked. The truncated archive, its first 100 bytes, is
  // reported like text that is no zip at all, and entry counts of 0 and 2 are refused. The folder
  // entry is stored as setup/ and fails the name check before its type is looked at. The symbolic
  // link has a plain name, so it is refused as not a regular file.
  const std::vector<Case> cases = {
      {"not a zip", "MZ not a zip archive",
       "the update package could not be unpacked: not a zip archive: Not a zip archive"},
      {"truncated zip", make_zip({{"setup", std::string(5000, 'a')}}).substr(0, 100),
       "the update package could not be unpacked: not a zip archive: Not a zip archive"},
      {"empty archive", empty_zip(),
       "the update package could not be unpacked: it holds 0 entries, expected 1"},
      {"two files", make_zip({{"setup", "a"}, {"other", "b"}}),
       "the update package could not be unpacked: it holds 2 entries, expected 1"},
      {"parent traversal", make_zip({{"../setup", "a"}}),
       "the update package could not be unpacked: the entry `../setup` is not a plain file name"},
      {"absolute path", make_zip({{"/tmp/setup", "a"}}),
       "the update package could not be unpacked: the entry `/tmp/setup` is not a plain file "
       "name"},
      {"inside a folder", make_zip({{"bin/setup", "a"}}),
       "the update package could not be unpacked: the entry `bin/setup` is not a plain file name"},
      {"backslash", make_zip({{"..\\setup", "a"}}),
       "the update package could not be unpacked: the entry `..\\setup` is not a plain file name"},
      {"dot dot", make_zip({{"..", "a"}}),
       "the update package could not be unpacked: the entry `..` is not a plain file name"},
      {"folder", make_zip({{"setup", "", Type::kFolder}}),
       "the update package could not be unpacked: the entry `setup/` is not a plain file name"},
      {"symbolic link", make_zip({{"setup", "/etc/passwd", Type::kSymlink}}),
       "the update package could not be unpacked: the entry `setup` is not a regular file"},
  };
  for (const Case& c : cases) {
    const TempDir parent;
    const Expected<std::filesystem::path> installer = unpack_installer(c.package, parent.path());
    ASSERT_FALSE(installer) << c.name;
    EXPECT_EQ(installer.error().rejection_text(), c.rejection) << c.name;
    EXPECT_EQ(list_folder(parent.path()), std::vector<std::string>{}) << c.name;
  }
}

TEST(PackageTest, ReportsAParentItCannotWriteTo) {
  const TempDir parent;
  const std::filesystem::path missing = parent.path() / "missing";
  // A parent that does not exist makes creating the private folder fail, and the message names the
  // parent along with the system error text.
  const Expected<std::filesystem::path> installer =
      unpack_installer(make_zip({{"setup", "a"}}), missing);
  ASSERT_FALSE(installer);
  EXPECT_EQ(installer.error().rejection_text(),
            "the update package could not be unpacked: cannot create a folder in `" +
                missing.string() + "`: No such file or directory");
}

}  // namespace
}  // namespace velmora::update
