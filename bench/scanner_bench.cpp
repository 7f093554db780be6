// Decoding and serializing a large get-barcodes payload, and a whole get_barcodes command over
// a pty against the simulator. The exchange always waits out one final 100 ms read time-out;
// "beyond_timeout_ms" is what it takes on top of that, on average and at least.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/scanner/simulator.h"
#include "json/writer.h"
#include "scanner/commands.h"
#include "scanner/replies/barcodes.h"
#include "scanner/serial_port_linux.h"

namespace {

using namespace velmora;

// Every third scan (i%3==0) gets symbology 11 and the others get 28. Codes are 4006381000000+i
// written as decimal text, which stays 13 digits for any count up to 10,000. The hour, minute and
// second are i%24, i%60 and (i*7)%60, so i=30 gives 6, 30 and 30.
std::vector<fixtures::StoredScan> scans(unsigned count) {
  std::vector<fixtures::StoredScan> stored;
  stored.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    stored.push_back({static_cast<std::uint8_t>(i % 3 == 0 ? 11 : 28),
                      std::to_string(4006381000000ULL + i),
                      fixtures::pack_scan_time(2023, 5, 17, i % 24, i % 60, (i * 7) % 60)});
  }
  return stored;
}

// After the 8 fixed leading bytes, each record is a length byte, the symbology, the code and a
// 4-byte time.
std::vector<std::uint8_t> payload(unsigned count) {
  std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8};
  for (const auto& scan : scans(count)) {
    // The length counts the symbology byte and the 4 time bytes besides the code. A 13-digit code
    // gives 18, a 19-byte record, so 10,000 scans make 190,008 bytes.
    bytes.push_back(static_cast<std::uint8_t>(scan.code.size() + 5));
    bytes.push_back(scan.symbology);
    bytes.insert(bytes.end(), scan.code.begin(), scan.code.end());
    // Shifts of 24, 16, 8 and 0 write the packed time most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<std::uint8_t>(scan.packed_time >> shift));
    }
  }
  return bytes;
}

void DecodeGetBarcodes(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = payload(10'000);
  for (auto _ : state) {
    auto decoded = scanner::replies::parse_get_barcodes_reply(bytes);
    // Checking the count makes a decoder that drops records fail instead of reporting a faster
    // time.
    if (!decoded || decoded->codes.size() != 10'000) {
      state.SkipWithError("decoding failed");
      break;
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(DecodeGetBarcodes)->Unit(benchmark::kMillisecond);

void SerializeGetBarcodes(benchmark::State& state) {
  // Decoding happens once, outside the loop, so only serialization is timed.
  const auto decoded = scanner::replies::parse_get_barcodes_reply(payload(10'000));
  for (auto _ : state) {
    json::Value value = scanner::replies::serialize_get_barcodes(*decoded);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(SerializeGetBarcodes)->Unit(benchmark::kMillisecond);

// With the JSON text the page receives, for comparison.
void SerializeGetBarcodesToText(benchmark::State& state) {
  const auto decoded = scanner::replies::parse_get_barcodes_reply(payload(10'000));
  for (auto _ : state) {
    std::string text = json::write(scanner::replies::serialize_get_barcodes(*decoded));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(SerializeGetBarcodesToText)->Unit(benchmark::kMillisecond);

void GetBarcodesExchange(benchmark::State& state) {
  fixtures::ScannerState scanner;
  scanner.scans = scans(1'000);
  auto simulator = fixtures::ScannerSimulator::start(std::move(scanner));
  if (!simulator) {
    state.SkipWithError(simulator.error().message().c_str());
    return;
  }
  scanner::LinuxSerialLibrary library("/");
  auto port = library.open((*simulator)->pty_path());
  if (!port) {
    state.SkipWithError(port.error().message().c_str());
    return;
  }
  // The slot keeps the one open port for every iteration, so each command reuses the pty rather
  // than reopening it.
  scanner::PortSlot slot(std::move(*port));
  double beyond_ms = 0;
  // Starting far above any real value lets the first iteration replace it.
  double least_beyond_ms = 1e9;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = scanner::scanner_command(slot, "get_barcodes");
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    // A command that took 103.4 ms adds 3.4 ms here.
    beyond_ms += took.count() - 100.0;
    least_beyond_ms = std::min(least_beyond_ms, took.count() - 100.0);
    benchmark::DoNotOptimize(result);
  }
  // The least is the figure to compare on a busy machine; the mean shows the scheduling noise.
  state.counters["least_beyond_timeout_ms"] = least_beyond_ms;
  // The counter divides the summed excess by the iteration count: a sum of 90 ms over 30
  // iterations shows 3.0.
  state.counters["beyond_timeout_ms"] =
      benchmark::Counter(beyond_ms, benchmark::Counter::kAvgIterations);
}
// Each iteration waits at least 100 ms, so a fixed 30 keeps the run near three seconds.
BENCHMARK(GetBarcodesExchange)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
