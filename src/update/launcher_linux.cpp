/*
 * Starts the installer with posix_spawn in a new session, with an empty signal mask and only
 * descriptors 0 to 2 inherited, and does not wait for it. The spawn settings objects are wrapped
 * in SpawnObject so that they are destroyed on every return path.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "update/launcher.h"

namespace velmora::update {
namespace {

// A posix_spawn settings object: initialised with its owner and destroyed with it, if the
// initialisation succeeded.
template <class T, int (*init)(T*), int (*destroy)(T*)>
class SpawnObject {
 public:
  // ok_ records whether init returned 0, and the destructor calls destroy only in that case.
  SpawnObject() { ok_ = init(&object_) == 0; }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  ~SpawnObject() {
    if (ok_) {
      destroy(&object_);
    }
  }
  bool ok() const noexcept { return ok_; }
  T* get() noexcept { return &object_; }

 private:
  T object_;
  bool ok_ = false;
};

using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;
using FileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                posix_spawn_file_actions_destroy>;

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
    // The init functions' own error codes are not kept; either failure is reported as ENOMEM.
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
  // Closes every descriptor from 3 upward, in the child only.
  if (const int error = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); error != 0) {
    return cannot_start(error);
  }
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn rather than posix_spawnp, so the path is used as given, with no PATH search.
  // argv[0] is the path, the environment is inherited, and the pid is neither kept nor waited for.
  if (const int error =
          posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv, environ);
      error != 0) {
    return cannot_start(error);
  }
  return {};
}

}  // namespace velmora::update
