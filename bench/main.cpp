// The benchmarks' main: runs them as BENCHMARK_MAIN does, but ends with 1 when one of them
// reported an error, so a broken benchmark fails the run instead of printing one line among
// the timings.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <vector>

namespace {

class ErrorNoticingReporter : public benchmark::ConsoleReporter {
 public:
  ErrorNoticingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      failed_ = failed_ || run.error_occurred;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  ErrorNoticingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed() ? 1 : 0;
}
