/*
 * Checks how exit_code_of turns a start-up function's outcome into an exit code and one line on
 * the given stream. Success gives 0 and writes nothing. A returned error, a thrown std::exception,
 * std::bad_alloc or any other thrown value each give 101 and a single sentence after "Velmora
 * Scanner could not start: ". An error's cause follows its message after ": ", and a value that is
 * no exception gets fixed wording.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <stdexcept>

namespace velmora::app {
namespace {

struct StartRun {
  const char* what;
  std::function<Expected<void>()> run;
  int code;
  const char* errors;
};

TEST(StartupTest, AFailureOrAnExceptionBeforeTheLoopEndsWith101AndOneSentence) {
  const StartRun runs[] = {
      {"success", [] { return Expected<void>(); }, 0, ""},
      {"an error with its cause",
       [] { return Expected<void>(unexpected(Error("no window", {"no display"}))); }, 101,
       "Velmora Scanner could not start: no window: no display\n"},
      {"an exception", []() -> Expected<void> { throw std::runtime_error("broken table"); }, 101,
       "Velmora Scanner could not start: broken table\n"},
      {"no memory", []() -> Expected<void> { throw std::bad_alloc(); }, 101,
       "Velmora Scanner could not start: std::bad_alloc\n"},
      {"something that is no exception", []() -> Expected<void> { throw 7; }, 101,
       "Velmora Scanner could not start: an unexpected failure\n"},
  };
  for (const StartRun& run : runs) {
    std::ostringstream errors;
    EXPECT_EQ(exit_code_of(run.run, errors), run.code) << run.what;
    EXPECT_EQ(errors.str(), run.errors) << run.what;
  }
}

}  // namespace
}  // namespace velmora::app
