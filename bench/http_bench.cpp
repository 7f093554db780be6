// The shop client against the test shop on loopback.
//   ConcurrentFetchProducts: 64 fetch_products calls at once on a pool of 2 workers, each answered
//     after 300 ms, with a new client each time (so the 64 TLS handshakes are counted in). Goal:
//     all done in under 600 ms.
//   SequentialFetchProducts: 50 calls one after another; "tls_handshakes" is how many handshakes
//     the server saw. Goal: 1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <latch>
#include <memory>
#include <string>

#include "fixtures/shop/certificates.h"
#include "fixtures/shop/test_server.h"
#include "http/client.h"
#include "http/shop.h"
#include "runtime/thread_pool.h"

namespace {

using namespace velmora;
using namespace std::chrono_literals;

struct Material {
  fixtures::TempDir folder;
  fixtures::TestCertificates certificates = fixtures::make_test_certificates(folder.path());
};

const Material& material() {
  static const Material made;
  return made;
}

std::unique_ptr<http::Client> make_client() {
  auto client = http::Client::create({10s, material().certificates.ca});
  if (!client) {
    std::cerr << client.error().rejection_text() << "\n";
    std::abort();
  }
  return std::move(*client);
}

fixtures::TestServer make_server(std::chrono::milliseconds answer_delay) {
  return fixtures::TestServer({material().certificates.server, material().certificates.key, 0},
                              [answer_delay](const fixtures::ReceivedRequest&) {
                                fixtures::ScriptedReply reply;
                                reply.body =
                                    R"([{"id":"1","ean":"4006381333931","title":"Highlighter"}])";
                                reply.delay_before_head = answer_delay;
                                return reply;
                              });
}

runtime::Task<void> fetch_once(http::Shop shop, std::latch& done, std::atomic<int>& failures) {
  // Arguments built first: g++ 12 cannot take string literals into a co_await expression.
  std::vector<std::string> eans = {"4006381333931"};
  std::string sid = "S";
  std::string locale = "de";
  Expected<json::Value> products =
      co_await http::fetch_products(shop, std::move(eans), std::move(sid), std::move(locale));
  if (!products || !products->is_array()) {
    ++failures;
  }
  done.count_down();
}

// A call that failed measured nothing worth reporting.
void report_failures(benchmark::State& state, int failures) {
  if (failures > 0) {
    state.SkipWithError((std::to_string(failures) + " calls failed").c_str());
  }
}

void ConcurrentFetchProducts(benchmark::State& state) {
  constexpr int kCalls = 64;
  fixtures::TestServer server = make_server(300ms);
  const std::string base_url = server.base_url();
  runtime::ThreadPool pool(2);
  http::AccessToken token(std::string("T"));
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::unique_ptr<http::Client> client = make_client();
    const http::Shop shop{*client, token, base_url};
    std::latch done(kCalls);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
      runtime::spawn(pool, fetch_once(shop, done, failures));
    }
    done.wait();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  report_failures(state, failures.load());
}
BENCHMARK(ConcurrentFetchProducts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void SequentialFetchProducts(benchmark::State& state) {
  constexpr int kCalls = 50;
  fixtures::TestServer server = make_server(0ms);
  runtime::ThreadPool pool(2);
  http::AccessToken token(std::string("T"));
  std::unique_ptr<http::Client> client = make_client();
  const std::string base_url = server.base_url();
  const http::Shop shop{*client, token, base_url};
  std::atomic<int> failures{0};
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      std::latch done(1);
      runtime::spawn(pool, fetch_once(shop, done, failures));
      done.wait();
    }
  }
  state.counters["tls_handshakes"] = static_cast<double>(server.handshakes());
  report_failures(state, failures.load());
}
BENCHMARK(SequentialFetchProducts)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
