#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "update/launcher.h"

namespace velmora::update {
namespace {

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (ok_) {
      posix_spawnattr_destroy(&attributes_);
    }
  }
  bool ok() const noexcept { return ok_; }
  posix_spawnattr_t* get() noexcept { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) {
      posix_spawn_file_actions_destroy(&actions_);
    }
  }
  bool ok() const noexcept { return ok_; }
  posix_spawn_file_actions_t* get() noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

}  // namespace

Expected<void> DetachedLauncher::start(const std::filesystem::path& program) {
  const std::string path = program.string();
  const auto cannot_start = [&](int error) {
    return unexpected(Error("cannot start the installer `" + path + "`",
                            {std::generic_category().message(error)}));
  };

  SpawnAttributes attributes;
  FileActions actions;
  if (!attributes.ok() || !actions.ok()) {
    return cannot_start(ENOMEM);
  }
  sigset_t none;
  sigemptyset(&none);
  if (const int error =
          posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
      error != 0) {
    return cannot_start(error);
  }
  if (const int error = posix_spawnattr_setsigmask(attributes.get(), &none); error != 0) {
    return cannot_start(error);
  }
  if (const int error = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); error != 0) {
    return cannot_start(error);
  }
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  if (const int error =
          posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv, environ);
      error != 0) {
    return cannot_start(error);
  }
  return {};
}

}  // namespace velmora::update
