/*
 * Runs a child program for tests and reads its output under deadlines. The constructor starts the
 * child with posix_spawn, with standard output and standard error each on a pipe and an
 * environment made from the parent's with the given changes. pump polls both read ends, appends
 * what arrives to stdout_buffer_ or stderr_text_, and closes a pipe at end of file. next_line cuts
 * whole lines from the buffer, records them in seen_, and pumps only when no full line is
 * buffered; wait_for filters those lines by prefix. wait_exit reaps the child while still draining
 * the pipes, and the destructor kills and reaps a child whose exit was never collected.
 */
#include "app_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace velmora::shell::fixtures {
namespace {

// Entries without '=' are dropped. A change mapped to nullopt erases that name, and any other
// change sets or replaces it. The result comes out sorted by name because it is built from a
// std::map.
std::vector<std::string> merged_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The split is at the first '=': "A=b=c" gives the name "A" and the value "b=c".
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) {
      variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : variables) {
    out.push_back(name + "=" + value);
  }
  return out;
}

// The pointers point into `texts`, so that vector must outlive the result and must not be resized
// while the result is used. The final nullptr ends the list, as posix_spawn requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) {
    out.push_back(text.data());
  }
  out.push_back(nullptr);
  return out;
}

}  // namespace

AppProcess::AppProcess(const std::vector<std::string>& argv,
                       const std::map<std::string, std::optional<std::string>>& environment) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child. The copies made by adddup2 onto
  // descriptors 1 and 2 do not carry the flag, so they survive the exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  // Copied because pointers() needs mutable strings to take char* from.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = merged_environment(environment);
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<char*> env_pointers = pointers(env);
  started_ = Clock::now();
  const int spawned = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, arg_pointers.data(),
                                  env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write ends so that a read returns end of file once the child and its
  // descendants have closed theirs. Otherwise the pipes would never report the end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  stdout_fd_ = out_pipe[0];
  stderr_fd_ = err_pipe[0];
  if (spawned != 0) {
    // A pid of -1 keeps the destructor from signalling anything.
    pid_ = -1;
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(spawned));
  }
}

AppProcess::~AppProcess() {
  // exit_code_ is set only by wait_exit. A child that was already reaped is therefore never
  // signalled again.
  if (pid_ > 0 && !exit_code_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (stdout_fd_ >= 0) {
    close(stdout_fd_);
  }
  if (stderr_fd_ >= 0) {
    close(stderr_fd_);
  }
}

// Reads what the pipes hold, waiting for it until `deadline`; false when nothing more can come.
bool AppProcess::pump(Clock::time_point deadline) {
  pollfd fds[2] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}};
  // A closed pipe holds -1, which poll skips. With both pipes closed, nothing more can arrive.
  const int open_count = (stdout_fd_ >= 0) + (stderr_fd_ >= 0);
  if (open_count == 0) {
    return false;
  }
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A deadline already past is clamped to 0 ms, so poll only checks readiness without waiting.
  const int ready = poll(fds, 2, static_cast<int>(std::max<long long>(left, 0)));
  if (ready <= 0) {
    // A timeout yields false. An interrupted poll yields true, so the caller tries again.
    return ready < 0 && errno == EINTR;
  }
  char buffer[4096];
  for (pollfd& fd : fds) {
    if (fd.fd < 0 || fd.revents == 0) {
      continue;
    }
    const ssize_t count = read(fd.fd, buffer, sizeof buffer);
    // The buffer is chosen by comparing with stdout_fd_ before any close below changes it.
    std::string& target = fd.fd == stdout_fd_ ? stdout_buffer_ : stderr_text_;
    if (count > 0) {
      target.append(buffer, static_cast<std::size_t>(count));
      continue;
    }
    // A read of 0 (end of file) or an error closes that pipe for good.
    int& owned = fd.fd == stdout_fd_ ? stdout_fd_ : stderr_fd_;
    close(owned);
    owned = -1;
  }
  return true;
}

std::optional<std::string> AppProcess::next_line(Clock::time_point deadline) {
  for (;;) {
    // With "a\nb" buffered, "a" is returned and "b" stays buffered. Text without a final newline
    // is never returned as a line.
    if (const std::size_t end = stdout_buffer_.find('\n'); end != std::string::npos) {
      std::string line = stdout_buffer_.substr(0, end);
      stdout_buffer_.erase(0, end + 1);
      seen_.push_back(line);
      return line;
    }
    // Once standard output has closed, an unfinished last line is left in the buffer and nothing
    // is returned.
    if (stdout_fd_ < 0 || !pump(deadline)) {
      return std::nullopt;
    }
  }
}

std::optional<std::string> AppProcess::wait_for(const std::string& prefix,
                                                Clock::time_point deadline) {
  while (std::optional<std::string> line = next_line(deadline)) {
    // With prefix "READY", the line "READY 42" yields "42". A bare "READY" does not match, because
    // a blank must follow the prefix.
    if (line->starts_with(prefix + " ")) {
      return line->substr(prefix.size() + 1);
    }
  }
  return std::nullopt;
}

std::optional<int> AppProcess::wait_exit(Clock::time_point deadline) {
  if (exit_code_) {
    return exit_code_;
  }
  // A pidfd becomes readable when the child ends; the pipes are drained meanwhile so that the
  // child never blocks on a full one.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd < 0) {
    throw std::runtime_error(std::string("pidfd_open: ") + std::strerror(errno));
  }
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // A child killed by signal 9 reports 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      close(pidfd);
      return std::nullopt;
    }
    pollfd fds[3] = {{pidfd, POLLIN, 0}, {stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}};
    // poll wakes when the pidfd turns readable or a pipe has data. Closed pipes (-1) are ignored.
    // pump is given the current time as its deadline, so it reads without waiting. waitpid on the
    // next pass then collects the exit.
    if (poll(fds, 3, static_cast<int>(left)) > 0 && (fds[1].revents != 0 || fds[2].revents != 0)) {
      pump(Clock::now());
    }
  }
  close(pidfd);
  return exit_code_;
}

}  // namespace velmora::shell::fixtures
