// Reading a products answer of 10,000 products (about 2 MB): our record reader and generic value
// reader against RapidJSON's and nlohmann::json's DOM parse of the same bytes.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "http/records.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

const std::string& products_answer() {
  static const std::string body = [] {
    std::string text = "[";
    for (int i = 0; i < 10000; ++i) {
      // The comma goes before every product but the first, so the array never ends in a trailing
      // comma.
      if (i > 0) {
        text += ',';
      }
      text += "{\"id\":\"" + std::to_string(100000 + i) +
              "a7c3e5f1d2b4c6e8f0a1b3c5d7e9\",\"ean\":\"400638" + std::to_string(1000000 + i) +
              "\",\"title\":\"Product number " + std::to_string(i) +
              " \\u00e4 with a longer title, some \\\"quotes\\\" and more words\",\"price\":" +
              std::to_string(i % 100) + ".99,\"stock\":" + std::to_string(i % 7) +
              ",\"tags\":[\"a\",\"b\",\"c\"]}";
    }
    return text + "]";
  }();
  return body;
}

// Times the whole path a products page takes: reading the records, turning each back into a JSON
// value and writing the page as text.
void BM_RecordReaderAndPageArray(benchmark::State& state) {
  const std::string& body = products_answer();
  for (auto _ : state) {
    auto products = velmora::http::deserialize_products(body);
    velmora::json::Array page;
    // Reserving the full size first keeps reallocation out of what the loop measures.
    page.reserve(products->size());
    for (const auto& product : *products) {
      page.push_back(velmora::http::serialize_product(product));
    }
    std::string text = velmora::json::write(velmora::json::Value(std::move(page)));
    benchmark::DoNotOptimize(text);
  }
  // Every benchmark here reports throughput against the same input size, so the MB/s figures
  // compare directly even where one of them also writes text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_RecordReaderAndPageArray)->Unit(benchmark::kMillisecond);

void BM_RecordReaderOnly(benchmark::State& state) {
  const std::string& body = products_answer();
  for (auto _ : state) {
    auto products = velmora::http::deserialize_products(body);
    benchmark::DoNotOptimize(products);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_RecordReaderOnly)->Unit(benchmark::kMillisecond);

void BM_GenericValueReader(benchmark::State& state) {
  const std::string& body = products_answer();
  for (auto _ : state) {
    auto value = velmora::json::parse(body);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_GenericValueReader)->Unit(benchmark::kMillisecond);

void BM_NlohmannReference(benchmark::State& state) {
  const std::string& body = products_answer();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_NlohmannReference)->Unit(benchmark::kMillisecond);

void BM_RapidJsonReference(benchmark::State& state) {
  const std::string& body = products_answer();
  for (auto _ : state) {
    rapidjson::Document document;
    // The text is given with its terminating null, as this Parse overload reads until one.
    document.Parse(body.c_str());
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_RapidJsonReference)->Unit(benchmark::kMillisecond);

// The record reader and RapidJSON's DOM parse in turn on the same answer, so that a busy machine
// slows both alike. The time shown is the record reader's; `x_rapidjson` is it divided by
// RapidJSON's.
void BM_RecordReaderToRapidJson(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string& body = products_answer();
  // These totals hold each reader's share over all iterations, so the ratio uses the sums rather
  // than any single run.
  Clock::duration reader{};
  Clock::duration rapidjson{};
  for (auto _ : state) {
    // The braces end each result's life before the next clock reading, so freeing its memory
    // counts toward its own reader.
    const auto start = Clock::now();
    {
      auto products = velmora::http::deserialize_products(body);
      benchmark::DoNotOptimize(products);
    }
    const auto middle = Clock::now();
    {
      rapidjson::Document document;
      document.Parse(body.c_str());
      benchmark::DoNotOptimize(document);
    }
    const auto end = Clock::now();
    reader += middle - start;
    rapidjson += end - middle;
    // Only the record reader's share is handed to the framework as the iteration's time;
    // RapidJSON's share appears only in the counters.
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  state.counters["rapidjson_ms"] = std::chrono::duration<double, std::milli>(rapidjson).count() /
                                   static_cast<double>(state.iterations());
  // With totals of 30 ms for the reader and 20 ms for RapidJSON this gives 1.5, so values above 1
  // mean the record reader is slower.
  state.counters["x_rapidjson"] = std::chrono::duration<double>(reader).count() /
                                  std::chrono::duration<double>(rapidjson).count();
}
BENCHMARK(BM_RecordReaderToRapidJson)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
