// Starting the unpacked installer so that it outlives the program.
#pragma once

#include <filesystem>

#include "support/expected.h"

namespace velmora::update {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts `program` with no arguments and does not wait for it; succeeds once it runs.
  virtual Expected<void> start(const std::filesystem::path& program) = 0;
};

// Runs the program directly (no shell) in a session of its own, with no signal blocked and none
// of this process's descriptors but standard input, output and error, so that the program's
// end (which follows at once) neither takes it along nor leaves it holding the program's files.
class DetachedLauncher final : public Launcher {
 public:
  Expected<void> start(const std::filesystem::path& program) override;
};

}  // namespace velmora::update
