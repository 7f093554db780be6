// A child process for the window tests: started with its own environment, its standard output
// read line by line with a deadline, its standard error kept, killed if still running at the end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::shell::fixtures {

using Clock = std::chrono::steady_clock;
// Generous: a loaded two-core machine may take long to start a web view.
inline constexpr std::chrono::seconds kPatience{90};

class AppProcess {
 public:
  // Environment variables mapped to nothing are removed from the child's environment.
  AppProcess(const std::vector<std::string>& argv,
             const std::map<std::string, std::optional<std::string>>& environment);
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;
  ~AppProcess();

  pid_t pid() const noexcept { return pid_; }
  Clock::time_point started() const noexcept { return started_; }

  // The next line of standard output, or nothing when the output ended or the deadline passed.
  std::optional<std::string> next_line(Clock::time_point deadline);
  // Reads lines until one begins with `prefix` (followed by a blank); returns the rest.
  std::optional<std::string> wait_for(const std::string& prefix, Clock::time_point deadline);
  // The exit code, or nothing when the deadline passed (a signal gives 128 + its number).
  std::optional<int> wait_exit(Clock::time_point deadline);

  const std::string& error_output() const noexcept { return stderr_text_; }
  const std::vector<std::string>& lines_seen() const noexcept { return seen_; }

 private:
  bool pump(Clock::time_point deadline);

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  Clock::time_point started_;
  std::string stdout_buffer_;
  std::string stderr_text_;
  std::vector<std::string> seen_;
  std::optional<int> exit_code_;
};

}  // namespace velmora::shell::fixtures
