// The client and the commands under concurrent use: shared by tasks on a small pool, the token
// replaced while other calls read it, a burst far larger than the process's descriptors, and the
// client closed with transfers in flight.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <latch>
#include <set>

#include "http/error.h"
#include "http/fixture.h"
#include "http/shop.h"
#include "json/reader.h"
#include "json/writer.h"

namespace velmora::http {
namespace {

using fixtures::ReceivedRequest;
using fixtures::ScriptedReply;
using testing::kPatience;
using testing::reply;
using namespace std::chrono_literals;

// Discards every save and forget, so these tests judge logins only by their results, the stored
// token and what the server received.
class NoMemory final : public LoginMemory {
 public:
  void save(std::string_view, std::string_view) override {}
  void forget() override {}
};

// Adds two helpers to the shop-server fixture: one starts many command tasks on the two-worker
// pool and collects their results in call order, the other makes the server hold every answer
// until a given number of requests have arrived.
class ConcurrencyTest : public testing::ShopServerTest {
 protected:
  // Starts `count` tasks at once and waits until all of them have ended.
  template <class MakeTask>
  std::vector<Expected<json::Value>> run_together(std::size_t count, MakeTask make_task) {
    // Each task fills only its own slot, and the vector is sized before any task starts, so no
    // element moves while tasks write to it.
    std::vector<std::optional<Expected<json::Value>>> results(count);
    // One count per task; the latch opens only after every wrapper has stored its result, so the
    // reads below see every slot filled.
    std::latch done(static_cast<std::ptrdiff_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
      // The wrapper is a capture-less coroutine lambda called at once: its arguments live in the
      // coroutine frame, whereas captures would belong to the temporary lambda object, destroyed
      // as soon as this statement ends.
      runtime::spawn(
          pool_,
          [](runtime::Task<Expected<json::Value>> task, std::optional<Expected<json::Value>>& out,
             std::latch& finished) -> runtime::Task<void> {
            out.emplace(co_await std::move(task));
            // Counting down after the emplace orders the write before the test thread's wait
            // returns.
            finished.count_down();
          }(make_task(i), results[i], done));
    }
    // Blocks the test thread, not a pool worker, so both workers stay free to run the tasks.
    done.wait();
    std::vector<Expected<json::Value>> out;
    for (auto& result : results) {
      // Results come back indexed like the calls, whatever order the tasks finished in.
      out.push_back(std::move(*result));
    }
    return out;
  }

  // Holds every answer until `count` requests are in flight at the server at once.
  void answer_when_all_arrived(std::size_t count,
                               std::function<ScriptedReply(const ReceivedRequest&)> answer) {
    // The handler runs once per request and blocks until the total is reached, so no reply leaves
    // before the last request is in.
    server_.set_handler([this, count, answer](const ReceivedRequest& request) {
      // The count is of every request the server has received so far, earlier ones included; on a
      // timeout each held request gets a 500, whose answer then fails the test's comparison
      // instead of hanging it.
      if (!server_.wait_for_requests(count, kPatience)) {
        return reply(500, "not all requests arrived together");
      }
      return answer(request);
    });
  }

  NoMemory memory_;
};

// Expects the body to be a JSON object holding a string member of that name, as the login bodies
// sent in these tests do.
std::string string_member(const std::string& body, const char* name) {
  return json::parse(body)->find(name)->as_string();
}

TEST_F(ConcurrencyTest, TasksWaitingForTheShopDoNotHoldTheirWorkers) {
  // Two workers, sixteen calls: they can only all be at the server together if a waiting call
  // gives its worker back.
  constexpr std::size_t kCalls = 16;
  store_token("T1");
  // The reply's id is built from the request's first EAN, so each result can be matched to the
  // call that asked for it.
  answer_when_all_arrived(kCalls, [](const ReceivedRequest& request) {
    const std::string ean =
        json::parse(request.body)->find("eanNumbers")->as_array()[0].as_string();
    return reply(200, "[{\"id\":\"id-" + ean + "\",\"ean\":\"" + ean + "\",\"title\":\"t\"}]");
  });
  const auto results = run_together(kCalls, [this](std::size_t i) {
    return fetch_products(shop(), {std::to_string(i)}, "S1", "de");
  });
  for (std::size_t i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error().rejection_text();
    const std::string ean = std::to_string(i);
    // The expected text lists keys sorted, not in the reply's order, because the command reads a
    // record and writes it back.
    EXPECT_EQ(json::write(*results[i]),
              "[{\"ean\":\"" + ean + "\",\"id\":\"id-" + ean + "\",\"title\":\"t\"}]");
  }
}

TEST_F(ConcurrencyTest, OfLoginsRacingForTheTokenOneWinsWhole) {
  constexpr std::size_t kLogins = 8;
  for (int round = 0; round < 3; ++round) {
    store_token("old");
    // Offsets the wait by earlier rounds: round 0 waits for 8 requests, round 1 for 17 (8 logins
    // and 1 product call before it), round 2 for 26.
    const std::size_t before = server_.requests().size();
    answer_when_all_arrived(before + kLogins, [](const ReceivedRequest& request) {
      // Token and sid both carry the user's name, so the stored token shows which login's store
      // came last.
      const std::string user = string_member(request.body, "username");
      return reply(200, R"({"two_factor_active":false,"access_token":"token-of-)" + user + "\"}",
                   {{"set-cookie", "sid=sid-of-" + user}});
    });
    const auto results = run_together(kLogins, [this](std::size_t i) {
      return login(shop(), memory_, "user" + std::to_string(i), "p", false);
    });
    std::set<std::string> tokens;
    for (std::size_t i = 0; i < kLogins; ++i) {
      ASSERT_TRUE(results[i]) << results[i].error().rejection_text();
      // Each login still returns the sid from its own reply, although all of them share one token
      // slot.
      EXPECT_EQ(json::write(*results[i]),
                "{\"sid\":\"sid-of-user" + std::to_string(i) + "\",\"two_factors\":false}");
      tokens.insert("token-of-user" + std::to_string(i));
    }
    const std::optional<std::string> stored = stored_token();
    ASSERT_TRUE(stored);
    // The stored token must be one of the eight whole tokens, not the old one and not a mixture.
    EXPECT_TRUE(tokens.contains(*stored)) << *stored;

    // Whatever won is what the next call sends.
    server_.set_handler([](const ReceivedRequest&) { return reply(200, "[]"); });
    ASSERT_TRUE(run(fetch_products(shop(), {}, "S1", "de")));
    EXPECT_EQ(server_.requests().back().header("authorization"), "Bearer " + *stored);
  }
}

TEST_F(ConcurrencyTest, TheLaterLoginLeavesItsToken) {
  server_.set_handler([](const ReceivedRequest& request) {
    const std::string user = string_member(request.body, "username");
    return reply(200, R"({"two_factor_active":false,"access_token":"token-of-)" + user + "\"}",
                 {{"set-cookie", "sid=S"}});
  });
  ASSERT_TRUE(run(login(shop(), memory_, "first", "p", false)));
  ASSERT_TRUE(run(login(shop(), memory_, "second", "p", false)));
  EXPECT_EQ(stored_token(), "token-of-second");
}

TEST_F(ConcurrencyTest, CallsInFlightSendTheTokenTheyCopiedWhileLoginsReplaceIt) {
  constexpr std::size_t kCalls = 24;
  store_token("token-of-start");
  server_.set_handler([](const ReceivedRequest& request) {
    if (request.target == "/api/v1/login/") {
      const std::string user = string_member(request.body, "username");
      return reply(200, R"({"two_factor_active":false,"access_token":"token-of-)" + user + "\"}",
                   {{"set-cookie", "sid=S"}});
    }
    return reply(200, "[]");
  });
  const auto results = run_together(kCalls, [this](std::size_t i) {
    // Even indices log in as a new user and odd ones fetch products, so token writes and reads
    // interleave: 12 of each for 24 calls.
    return i % 2 == 0 ? login(shop(), memory_, "user" + std::to_string(i), "p", false)
                      : fetch_products(shop(), {}, "S1", "de");
  });
  // Every token that could be stored at any moment: the starting one and one per login.
  std::set<std::string> known = {"Bearer token-of-start"};
  for (std::size_t i = 0; i < kCalls; i += 2) {
    known.insert("Bearer token-of-user" + std::to_string(i));
  }
  for (const auto& result : results) {
    EXPECT_TRUE(result) << result.error().rejection_text();
  }
  for (const ReceivedRequest& request : server_.requests()) {
    // Only product requests are checked; login requests send no authorization header.
    if (request.target == "/api/v1/products/") {
      EXPECT_TRUE(known.contains(*request.header("authorization")))
          << *request.header("authorization");
    }
  }
}

TEST_F(ConcurrencyTest, ABurstOfCallsWaitsForConnectionsInsteadOfFailing) {
  // The descriptors many desktops give a program: the client and this test's shop share them.
  rlimit before{};
  // Restore puts the original limits back when the test leaves, also after a failed ASSERT.
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{before};
  rlimit tight = before;
  // Lowers the soft limit to 1024 but never raises it: an original limit of 256 stays 256.
  tight.rlim_cur = std::min<rlim_t>(before.rlim_cur, 1024);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);

  constexpr std::size_t kCalls = 3000;
  // Only the descriptors are tested here, not the time limit.
  const std::unique_ptr<Client> client = testing::make_client(120s);
  store_token("T1");
  server_.set_handler([](const ReceivedRequest&) { return reply(200, "[]"); });
  // Captured by reference below; run_together returns only after every task has ended, so the shop
  // outlives them.
  const Shop shop{*client, access_token_, base_url_};
  const auto results = run_together(
      kCalls, [&shop](std::size_t) { return fetch_products(shop, {"4006381333931"}, "S", "de"); });
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value()) << result.error().rejection_text();
  }
  EXPECT_EQ(server_.requests().size(), kCalls);
}

TEST_F(ConcurrencyTest, ClosingTheClientFailsEveryTransferInFlight) {
  server_.set_handler([](const ReceivedRequest& request) {
    ScriptedReply scripted = reply(200, "[]");
    // Each pause is longer than the fixture client's ten-second total limit, so the outcome texts
    // show that a transfer ended through the close.
    if (request.target == "/slow-body") {
      scripted.body_chunk_pause = 60s;
    } else {
      scripted.delay_before_head = 60s;
    }
    return scripted;
  });
  constexpr std::size_t kWaitingForHead = 3;
  std::vector<std::string> outcomes(kWaitingForHead + 1);
  // Opened by the body reader once its head has come back, so the close lands while it reads the
  // body.
  std::latch head_arrived(1);
  std::latch done(kWaitingForHead + 1);
  auto waiting = [](Client& client, std::string url, std::string& out,
                    std::latch& finished) -> runtime::Task<void> {
    Request request{std::move(url), "{}", {}};
    Expected<Response, HttpError> response = co_await client.send(std::move(request));
    out = response ? "head" : response.error().rejection_text();
    finished.count_down();
  };
  auto reading = [](Client& client, std::string url, std::string& out, std::latch& head,
                    std::latch& finished) -> runtime::Task<void> {
    Request request{std::move(url), "{}", {}};
    Expected<Response, HttpError> response = co_await client.send(std::move(request));
    // Counted down before the body read, and also when sending failed, so the test thread does not
    // wait for a head that will not come.
    head.count_down();
    if (response) {
      Expected<std::string, HttpError> body = co_await response->read_body();
      out = body ? "body" : body.error().rejection_text();
    }
    finished.count_down();
  };
  for (std::size_t i = 0; i < kWaitingForHead; ++i) {
    runtime::spawn(pool_, waiting(*client_, base_url_ + "/late-head", outcomes[i], done));
  }
  runtime::spawn(pool_,
                 reading(*client_, base_url_ + "/slow-body", outcomes.back(), head_arrived, done));
  // All four requests are at the server, so each transfer is in flight when the client goes.
  ASSERT_TRUE(server_.wait_for_requests(kWaitingForHead + 1, kPatience));
  head_arrived.wait();
  // Destroying the client ends every transfer still open; each task then finishes with an error
  // and counts down done.
  client_.reset();
  done.wait();
  for (std::size_t i = 0; i < kWaitingForHead; ++i) {
    // Transfers still waiting for their head fail as send errors naming the URL; the one reading
    // its body fails as a body error without it.
    EXPECT_EQ(outcomes[i], "error sending request for url (" + base_url_ +
                               "/late-head): the HTTP client was closed: the HTTP client was "
                               "closed");
  }
  EXPECT_EQ(outcomes.back(),
            "request or response body error: the HTTP client was closed: the HTTP client was "
            "closed");
}

}  // namespace
}  // namespace velmora::http
