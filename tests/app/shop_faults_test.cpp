// The shop commands through the dispatcher against a faulty or hostile TLS test shop: a kept-alive
// connection that dies once the request is in, and redirects that would take the request away
// from the shop's origin.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dispatched_shop.h"
#include "json/reader.h"
#include "json/writer.h"
#include "reply_recorder.h"

namespace velmora::app {
namespace {

using fixtures::ReceivedRequest;
using fixtures::ScriptedReply;
using testing::DispatchedShop;
using testing::rejected;
using testing::resolved;

// Builds a reply with the given status, body and headers, for routes that need no login cookie.
ScriptedReply answer(int status, std::string body, fixtures::HeaderList headers = {}) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers = std::move(headers);
  return reply;
}

// A login reply without a second factor: the sid goes out in a Set-Cookie header and the token in
// the body.
ScriptedReply logged_in(std::string sid, std::string token) {
  ScriptedReply reply;
  reply.headers = {{"Set-Cookie", "sid=" + sid}};
  reply.body = R"({"two_factor_active":false,"access_token":")" + token + "\"}";
  return reply;
}

// Routes by target: the second-factor login, product and basket paths get their own answers, and
// every other path, the login included, logs in as S1 with T1.
ScriptedReply shop_answer(const ReceivedRequest& request) {
  if (request.target == "/api/v1/login2fa/") {
    ScriptedReply reply;
    reply.headers = {{"Set-Cookie", "sid=S2"}};
    reply.body = R"({"access_token":"T2"})";
    return reply;
  }
  if (request.target == "/api/v1/products/") {
    return answer(200, "[]");
  }
  if (request.target == "/api/v1/basket/") {
    return answer(200, "{}");
  }
  return logged_in("S1", "T1");
}

// Counts how many recorded requests went to one path.
std::size_t count_of(const std::vector<ReceivedRequest>& requests, std::string_view target) {
  return static_cast<std::size_t>(
      std::count_if(requests.begin(), requests.end(),
                    [target](const ReceivedRequest& request) { return request.target == target; }));
}

struct Command {
  std::string name;
  std::string path;
  std::string arguments;
};

// One valid call of each shop command, with the path its request goes to, so requests can be
// matched to commands.
const Command kCommands[] = {
    {"login", "/api/v1/login/", R"({"username":"a@x","password":"pw","savePassword":false})"},
    {"login2fa", "/api/v1/login2fa/", R"({"code":"123456","userId":"U7"})"},
    {"fetch_products", "/api/v1/products/", R"({"sid":"S1","eanNumbers":["1"],"locale":"de"})"},
    {"add_to_cart", "/api/v1/basket/", R"({"items":[{"id":"A1","amount":2}],"sid":"S1"})"},
};

TEST(ShopFaultsTest, ARequestIsNotSentAgainWhenItsKeptAliveConnectionDies) {
  // A connection answers its first request; once reused, it is reset as soon as the request is in.
  DispatchedShop shop([](const ReceivedRequest& request) {
    ScriptedReply reply = shop_answer(request);
    // on_connection counts requests on one connection, so the first is answered and any reuse is
    // reset before the answer's head is written.
    reply.reset_before_head = request.on_connection > 1;
    return reply;
  });
  const std::string cause =
      "the connection closed before the answer arrived; the request is not sent again";
  for (const Command& command : kCommands) {
    SCOPED_TRACE(command.name);
    // A login on a new connection, which the client then keeps for the command.
    ASSERT_EQ(shop.call("login", R"({"username":"u","password":"p","savePassword":false})"),
              resolved(*json::parse(R"({"sid":"S1","two_factors":false})")));
    // The previous round's connection was reset, so each round's login is the first request on a
    // new connection, and only the command rides a reused one.
    const std::size_t before = count_of(shop.server().requests(), command.path);
    // The rejection text is the message ending with its cause, followed by the cause once more
    // from the error chain.
    EXPECT_EQ(shop.call(command.name, command.arguments),
              rejected("error sending request for url (" + shop.server().base_url() + command.path +
                       "): " + cause + ": " + cause));
    // Exactly one more request for the path: the failed request was not retried on a fresh
    // connection.
    EXPECT_EQ(count_of(shop.server().requests(), command.path), before + 1);
  }
}

struct Landing {
  std::string name;
  std::string url;  // where the shop's redirect points
  // True only for the landing with the shop's own scheme, host and port.
  bool same_origin;
  bool plain;  // http
};

struct RedirectCase {
  int status;
  std::size_t landing;  // index into the landings
};

// The shop answers each command with a redirect; every landing place answers like a shop that
// logs the user in, so each command resolves with what it was answered there.
TEST(ShopFaultsTest, RedirectsStayInTheShopsOriginWhenTheyCarryTheRequest) {
  // Set before each call and read by the handler, which captures them by reference, so each round
  // can point the redirect elsewhere.
  int status = 0;
  std::string location;
  DispatchedShop shop([&](const ReceivedRequest& request) {
    if (request.target == "/moved/") {
      // The Host header is echoed into the sid, so the reply shows which host the followed request
      // named.
      return logged_in("at " + request.header("host").value_or(""), "token there");
    }
    return answer(status, "", {{"Location", location}});
  });
  const auto& certificates = shop.certificates();
  // A second TLS server with the shop's certificate on another port: the same host, but a
  // different origin.
  fixtures::TestServer other_port(
      {certificates.server, certificates.key}, [](const ReceivedRequest& request) {
        return logged_in("at " + request.header("host").value_or(""), "token there");
      });
  // A plain HTTP server; the final check expects it never to receive a request.
  fixtures::TestServer plain({{}, {}, 0, false}, [](const ReceivedRequest&) {
    return logged_in("in plain text", "token there");
  });
  const std::string shop_host = "127.0.0.1:" + std::to_string(shop.server().port());
  // "other host" names localhost with the shop's own port, so its request lands on the shop server
  // but under a different origin than 127.0.0.1.
  const std::vector<Landing> landings = {
      {"same origin", shop.server().base_url() + "/moved/", true, false},
      {"other port", other_port.base_url() + "/moved/", false, false},
      {"other host", "https://localhost:" + std::to_string(shop.server().port()) + "/moved/", false,
       false},
      {"https to http", plain.base_url() + "/moved/", false, true},
  };
  const std::string downgrade = "a redirect from https to http is not followed";
  const std::string body_elsewhere =
      "a redirect that would carry the request body to another origin is not followed";

  // A stored token makes add_to_cart send an Authorization header, so the test can check that it
  // stays with the shop.
  shop.store_token("T9");
  for (const Command& command : {kCommands[0], kCommands[3]}) {
    for (const int redirect : {301, 302, 303, 307, 308}) {
      for (const Landing& landing : landings) {
        SCOPED_TRACE(command.name + " " + std::to_string(redirect) + " to " + landing.name);
        status = redirect;
        location = landing.url;
        const std::size_t shop_before = shop.server().requests().size();
        const std::size_t other_before = other_port.requests().size();
        const std::size_t plain_before = plain.requests().size();
        const contract::Reply reply = shop.call(command.name, command.arguments);

        const bool keeps_body = redirect == 307 || redirect == 308;
        // Examples: a 302 to the other port is followed as a GET without a body; a 307 there is
        // refused because it would carry the body; a 308 to the same origin is followed as a POST
        // with the body; any landing over http is refused.
        const bool followed = !landing.plain && (landing.same_origin || !keeps_body);
        std::vector<ReceivedRequest> arrived;
        // Collects only the requests that arrived during this call, shop first, so arrived[0] is
        // the original request even when the landing is the shop server itself.
        for (const fixtures::TestServer* peer : {&shop.server(), &other_port, &plain}) {
          const std::size_t before = peer == &shop.server() ? shop_before
                                     : peer == &other_port  ? other_before
                                                            : plain_before;
          const std::vector<ReceivedRequest> all = peer->requests();
          arrived.insert(arrived.end(), all.begin() + static_cast<std::ptrdiff_t>(before),
                         all.end());
        }
        // One request when the redirect is refused, two when it is followed; /moved/ answers
        // directly, so no further hop follows.
        ASSERT_EQ(arrived.size(), followed ? 2U : 1U);
        EXPECT_EQ(arrived[0].target, command.path);
        if (!followed) {
          // Like the other errors, the refusal text repeats its cause from the chain.
          EXPECT_EQ(reply, rejected("error following redirect for url (" + landing.url +
                                    "): " + (landing.plain ? downgrade : body_elsewhere) + ": " +
                                    (landing.plain ? downgrade : body_elsewhere)));
          continue;
        }
        const ReceivedRequest& there = arrived[1];
        EXPECT_EQ(there.target, "/moved/");
        // 307 and 308 keep the method and body; 301, 302 and 303 become a GET with no body.
        EXPECT_EQ(there.method, keeps_body ? "POST" : "GET");
        EXPECT_EQ(there.body, keeps_body ? arrived[0].body : "");
        // The session's headers stay with the shop.
        EXPECT_EQ(there.header("cookie"),
                  landing.same_origin ? arrived[0].header("cookie") : std::nullopt);
        EXPECT_EQ(there.header("authorization"),
                  landing.same_origin ? arrived[0].header("authorization") : std::nullopt);
        const std::string host = there.header("host").value_or("");
        // The Host differs from the shop's exactly when the origin does, including the localhost
        // case on the shop's own port.
        EXPECT_EQ(host == shop_host, landing.same_origin) << host;
        if (command.name == "login") {
          // login turns the landing's Set-Cookie sid into its reply, so the sid names the host
          // that answered.
          EXPECT_EQ(reply,
                    resolved(json::Value::object({{"sid", "at " + host}, {"two_factors", false}})));
        } else {
          // add_to_cart resolves with the landing's body as it was parsed.
          EXPECT_EQ(reply, resolved(*json::parse(
                               R"({"two_factor_active":false,"access_token":"token there"})")));
        }
      }
    }
  }
  // No request was sent to the http server in any round.
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace velmora::app
