// The store without a reachable session bus: every operation fails at once with kUnreachable,
// the login loads as nothing, and no bus is launched on the way (GLib would otherwise run
// dbus-launch when DISPLAY is set).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "credentials/credentials.h"
#include "credentials/secret_store.h"
#include "credentials/secret_store_libsecret.h"

namespace velmora::credentials {
namespace {

namespace fs = std::filesystem;

// A socket whose server has gone: bound, then closed without removing it.
void make_stale_socket(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

void set_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ASSERT_EQ(setenv(name, value->c_str(), 1), 0);
  } else {
    ASSERT_EQ(unsetenv(name), 0);
  }
}

class NoBusTest : public testing::Test {
 protected:
  // GLib reads the runtime folder once per process, so it is set before any test touches GLib.
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "velmora-no-bus.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = new fs::path(pattern);
    fs::create_directory(*root_ / "runtime");
    fs::create_directory(*root_ / "bin");
    // Stands in for the real dbus-launch and tells whether anybody ran it.
    const fs::path launcher = *root_ / "bin" / "dbus-launch";
    std::ofstream(launcher) << "#!/bin/sh\ntouch '" << (*root_ / "launched").string()
                            << "'\nexit 1\n";
    fs::permissions(launcher, fs::perms::owner_all);
    set_env("XDG_RUNTIME_DIR", (*root_ / "runtime").string());
    const char* path = std::getenv("PATH");
    set_env("PATH", (*root_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  }

  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
    root_ = nullptr;
  }

  static fs::path* root_;
};

fs::path* NoBusTest::root_ = nullptr;

TEST_F(NoBusTest, EveryOperationFailsFastAsUnreachable) {
  struct Case {
    std::string name;
    std::optional<std::string> address;
    std::optional<std::string> display;
    // What stands at the runtime folder's "bus".
    enum { kNothing, kFile, kStaleSocket } runtime_bus;
  };
  const Case cases[] = {
      {"no address, a display", {}, ":93", Case::kNothing},
      {"no address, no display", {}, {}, Case::kNothing},
      {"an address where nothing listens", "unix:path=" + (*root_ / "runtime" / "nobody").string(),
       ":93", Case::kNothing},
      {"an empty address", "", ":93", Case::kNothing},
      {"a file, no socket, at the runtime folder's bus", {}, ":93", Case::kFile},
      {"a socket that nobody serves at the runtime folder's bus", {}, ":93", Case::kStaleSocket},
  };
  const StoreError unreachable = StoreError::unreachable("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_env("DBUS_SESSION_BUS_ADDRESS", c.address);
    set_env("DISPLAY", c.display);
    const fs::path bus = *root_ / "runtime" / "bus";
    if (c.runtime_bus == Case::kFile) {
      std::ofstream(bus) << "";
    } else if (c.runtime_bus == Case::kStaleSocket) {
      make_stale_socket(bus);
    }
    LibsecretStore store;
    const auto saved = save_credentials(store, "Velmora Scanner", "u", "p");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, StoreErrorKind::kUnreachable);
    EXPECT_EQ(saved.error().message, unreachable.message);
    EXPECT_EQ(saved.error().message, "the credential store cannot be reached");

    const auto deleted = delete_credentials(store, "Velmora Scanner");
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().kind, StoreErrorKind::kUnreachable);

    const auto entry = open_entry("Velmora Scanner", kEntryUserName);
    ASSERT_TRUE(entry.has_value());
    const auto read = store.read(*entry);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, StoreErrorKind::kUnreachable);

    EXPECT_EQ(load_credentials(store, "Velmora Scanner"), std::nullopt);
    EXPECT_FALSE(fs::exists(*root_ / "launched")) << "a bus was launched";
    fs::remove(bus);
  }
}

}  // namespace
}  // namespace velmora::credentials
