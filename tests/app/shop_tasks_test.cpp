// The shop commands through the dispatcher as tasks on the runtime, against a TLS test shop on
// loopback, with the remembered login in a private keyring.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/application_state.h"
#include "app/dispatcher.h"
#include "command_pieces.h"
#include "credentials/secret_store_libsecret.h"
#include "fixtures/shop/certificates.h"
#include "fixtures/shop/test_server.h"
#include "json/reader.h"
#include "json/string_descriptions.h"
#include "json/writer.h"
#include "reply_recorder.h"

namespace velmora::app {
namespace {

using testing::rejected;
using testing::ReplyRecorder;
using testing::resolved;

// A login whose body names "2fa@x" needs a second factor and gets a user id; other logins get T1,
// and both set sid S1; unknown paths get status 404.
fixtures::ScriptedReply shop_answer(const fixtures::ReceivedRequest& request) {
  fixtures::ScriptedReply reply;
  if (request.target == "/api/v1/login/") {
    reply.headers = {{"Set-Cookie", "sid=S1; path=/"}};
    reply.body = request.body.find("\"2fa@x\"") != std::string::npos
                     ? "{\"two_factor_active\":true,\"user_id\":\"U7\"}"
                     : "{\"two_factor_active\":false,\"access_token\":\"T1\"}";
  } else if (request.target == "/api/v1/login2fa/") {
    reply.headers = {{"Set-Cookie", "sid=S2"}};
    reply.body = "{\"access_token\":\"T2\"}";
  } else if (request.target == "/api/v1/products/") {
    reply.body = "[{\"id\":\"1\",\"ean\":\"4006381333931\",\"title\":\"Tea\",\"price\":3}]";
  } else if (request.target == "/api/v1/basket/") {
    reply.body = "{\"basket\":[1,2]}";
  } else {
    reply.status = 404;
  }
  return reply;
}

class ShopTasksTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: folder_ must exist before the certificates are
  // written into it, and the server needs the certificates, so the declarations below must keep
  // this order.
  ShopTasksTest()
      : certificates_(fixtures::make_test_certificates(folder_.path())),
        server_({certificates_.server, certificates_.key}, shop_answer) {
    http::ClientOptions options;
    // The client trusts the test CA, so it accepts the loopback server's certificate.
    options.extra_ca_file = certificates_.ca;
    testing::CommandPieces pieces;
    pieces.state->http_client = std::move(*http::Client::create(options));
    // The base URL carries a leading space and a trailing newline; the tests below expect their
    // requests to reach the server all the same.
    pieces.shop.base_url = " " + server_.base_url() + "\n";
    pieces.secret_store = std::make_unique<credentials::LibsecretStore>();
    state_ = &testing::register_pieces(shared_, std::move(pieces));
  }

  // Dispatches and waits for the task's reply.
  contract::Reply call(std::string command, std::string_view arguments) {
    ReplyRecorder recorder;
    dispatch_command(recorder.invocation(shared_, std::move(command), *json::parse(arguments)));
    const auto reply = recorder.wait();
    EXPECT_TRUE(reply.has_value());
    EXPECT_EQ(recorder.replies(), 1);
    return reply.value_or(contract::Reply{});
  }

  // Reads the access token under its lock; it is empty until a login or a test stores one.
  std::optional<std::string> token() { return **state_->access_token.lock(); }

  fixtures::TempDir folder_;
  fixtures::TestCertificates certificates_;
  fixtures::TestServer server_;
  contract::SharedState shared_;
  ApplicationState* state_ = nullptr;  // owned by shared_
};

TEST_F(ShopTasksTest, LoginRemembersAndForgetsThroughTheStore) {
  // Nothing is remembered at the start, so loading resolves with null.
  EXPECT_EQ(call("load_credentials", "{}"), resolved(nullptr));
  EXPECT_EQ(call("login", R"({"username":"a@x","password":"p\"w","savePassword":true})"),
            resolved(*json::parse(R"({"sid":"S1","two_factors":false})")));
  EXPECT_EQ(token(), "T1");
  // The password with an escaped quote comes back unchanged, returned as username and password.
  EXPECT_EQ(call("load_credentials", "{}"),
            resolved(*json::parse(R"({"password":"p\"w","username":"a@x"})")));
  ASSERT_FALSE(server_.requests().empty());
  // The login request itself carries only username and password; savePassword is not sent to the
  // shop.
  EXPECT_EQ(server_.requests().back().body, R"({"password":"p\"w","username":"a@x"})");

  EXPECT_EQ(call("login", R"({"username":"2fa@x","password":"","savePassword":false})"),
            resolved(*json::parse(R"({"two_factors":true,"user_id":"U7"})")));
  EXPECT_EQ(token(), "T1");  // a second factor stores nothing yet
  // A login with savePassword false leaves nothing remembered, so the earlier save is gone.
  EXPECT_EQ(call("load_credentials", "{}"), resolved(nullptr));
  EXPECT_EQ(call("login2fa", R"({"code":"123456","userId":""})"),
            resolved(*json::parse(R"({"sid":"S2"})")));
  EXPECT_EQ(token(), "T2");
  // login2fa sends the code under userCode, and an empty userId is sent as it is.
  EXPECT_EQ(server_.requests().back().body, R"({"userCode":"123456","userId":""})");
}

TEST_F(ShopTasksTest, ProductsAndBasketSendTheStoredToken) {
  // With no token stored, the command is rejected before any request is sent, as the empty request
  // list shows.
  EXPECT_EQ(call("fetch_products", R"({"sid":"S","eanNumbers":[],"locale":"de"})"),
            rejected("you are not logged in."));
  EXPECT_TRUE(server_.requests().empty());
  **state_->access_token.lock() = "T9";

  EXPECT_EQ(
      call("fetch_products", R"({"sid":"","eanNumbers":["4006381333931","x"],"locale":"de"})"),
      resolved(*json::parse(R"([{"ean":"4006381333931","id":"1","title":"Tea"}])")));
  // The reply keeps id, ean and title but drops the price, and the empty sid still goes out as an
  // empty cookie value.
  const auto products = server_.requests().back();
  EXPECT_EQ(products.body, R"({"eanNumbers":["4006381333931","x"],"language":"de"})");
  EXPECT_EQ(products.header("cookie"), "sid=");
  EXPECT_EQ(products.header("authorization"), "Bearer T9");

  // Items may come as objects or as [id, amount] pairs; both are sent as objects under
  // basketItems.
  EXPECT_EQ(call("add_to_cart", R"({"items":[{"id":"1","amount":3},["2",1]],"sid":"S"})"),
            resolved(*json::parse(R"({"basket":[1,2]})")));
  EXPECT_EQ(server_.requests().back().body,
            R"({"basketItems":[{"amount":3,"id":"1"},{"amount":1,"id":"2"}]})");
}

TEST_F(ShopTasksTest, ArgumentsAreReadBeforeAnythingIsSent) {
  // Each case names the first key whose reading fails; keys are read in a fixed order, for login
  // username, then password, then savePassword.
  const std::pair<std::pair<const char*, const char*>, std::string> cases[] = {
      {{"login", "{}"},
       "invalid args `username` for command `login`: command login missing required key username"},
      {{"login", R"({"username":"a","password":"b"})"},
       "invalid args `savePassword` for command `login`: command login missing required key "
       "savePassword"},
      {{"login", R"({"username":"a","password":"b","savePassword":1})"},
       "invalid args `savePassword` for command `login`: invalid type: integer `1`, expected a "
       "boolean"},
      {{"login", R"({"username":"a","password":"b","savePassword":null})"},
       "invalid args `savePassword` for command `login`: invalid type: null, expected a boolean"},
      // An earlier key left out is reported although a later one is wrong too: the order in
      // which the arguments are read.
      {{"login", R"({"password":7,"savePassword":"x"})"},
       "invalid args `username` for command `login`: command login missing required key username"},
      {{"login", R"({"username":"a","savePassword":"x"})"},
       "invalid args `password` for command `login`: command login missing required key password"},
      {{"login2fa", R"({"userId":7})"},
       "invalid args `code` for command `login2fa`: command login2fa missing required key code"},
      {{"fetch_products", R"({"sid":7,"locale":7})"},
       "invalid args `eanNumbers` for command `fetch_products`: command fetch_products missing "
       "required key eanNumbers"},
      {{"fetch_products", R"({"eanNumbers":[],"locale":7})"},
       "invalid args `sid` for command `fetch_products`: command fetch_products missing required "
       "key sid"},
      {{"add_to_cart", R"({"sid":7})"},
       "invalid args `items` for command `add_to_cart`: command add_to_cart missing required key "
       "items"},
      {{"login2fa", R"({"code":5,"userId":"u"})"},
       "invalid args `code` for command `login2fa`: invalid type: integer `5`, expected a string"},
      {{"fetch_products", R"({"eanNumbers":123,"sid":"s","locale":"en"})"},
       "invalid args `eanNumbers` for command `fetch_products`: invalid type: integer `123`, "
       "expected a sequence"},
      {{"fetch_products", R"({"eanNumbers":[123],"sid":"s","locale":"en"})"},
       "invalid args `eanNumbers` for command `fetch_products`: invalid type: integer `123`, "
       "expected a string"},
      {{"fetch_products", R"({"eanNumbers":[],"sid":"s"})"},
       "invalid args `locale` for command `fetch_products`: command fetch_products missing "
       "required key locale"},
      {{"add_to_cart", R"({"items":[{"id":"A1"}],"sid":"s"})"},
       "invalid args `items` for command `add_to_cart`: missing field `amount`"},
      {{"add_to_cart", R"({"items":[7],"sid":"s"})"},
       "invalid args `items` for command `add_to_cart`: invalid type: integer `7`, expected "
       "struct BasketItem"},
      {{"add_to_cart", R"({"items":[]})"},
       "invalid args `sid` for command `add_to_cart`: command add_to_cart missing required key "
       "sid"},
  };
  for (const auto& [call_of, text] : cases) {
    EXPECT_EQ(call(call_of.first, call_of.second), rejected(text)) << call_of.second;
  }
  // No case reached the server, and none stored credentials.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(call("load_credentials", "{}"), resolved(nullptr));
}

TEST_F(ShopTasksTest, AFailedCommandRejectsWithTheMessageAndItsCauses) {
  **state_->access_token.lock() = "T";
  // Every request is answered with a body that is not JSON, so each command fails while decoding
  // the answer.
  server_.set_handler([](const fixtures::ReceivedRequest&) {
    fixtures::ScriptedReply reply;
    reply.headers = {{"Set-Cookie", "sid=S"}};
    reply.body = "<html>";
    return reply;
  });
  // The decode error's message ends with its cause, which follows once more from the chain.
  const std::string text =
      "error decoding response body: expected value at line 1 column 1: expected value at line 1 "
      "column 1";
  const std::pair<const char*, const char*> cases[] = {
      {"login", R"({"username":"a","password":"b","savePassword":false})"},
      {"login2fa", R"({"code":"1","userId":"u"})"},
      {"fetch_products", R"({"eanNumbers":[],"sid":"S","locale":"en"})"},
      {"add_to_cart", R"({"items":[],"sid":"S"})"},
  };
  for (const auto& [command, arguments] : cases) {
    EXPECT_EQ(call(command, arguments), rejected(text)) << command;
  }
  // One request per command: a decode failure is not retried.
  EXPECT_EQ(server_.requests().size(), std::size(cases));
}

TEST_F(ShopTasksTest, AStringForTheBooleanIsDescribed) {
  // Each entry pairs a JSON string form with the description the reader gives for it; every one
  // must be rejected as not a boolean.
  for (const json::testing::StringDescription& c : json::testing::kStringDescriptions) {
    EXPECT_EQ(call("login", R"({"username":"a","password":"b","savePassword":)" + c.json + "}"),
              rejected("invalid args `savePassword` for command `login`: invalid type: " +
                       c.description + ", expected a boolean"))
        << c.kind;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ShopTasksTest, CallsInFlightTogetherEachGetTheirOwnReply) {
  **state_->access_token.lock() = "T";
  // The handler echoes the first requested code as the product id, so each reply can be matched to
  // its call.
  server_.set_handler([](const fixtures::ReceivedRequest& request) {
    fixtures::ScriptedReply reply;
    // The first lookup answers last.
    reply.delay_before_head =
        std::chrono::milliseconds(request.body.find("\"first\"") != std::string::npos ? 300 : 0);
    // Example: for a body beginning {"eanNumbers":["c3"], start points just past [" and code
    // becomes c3.
    const std::size_t start = request.body.find("[\"") + 2;
    const std::string code = request.body.substr(start, request.body.find('"', start) - start);
    reply.body = "[{\"id\":\"" + code + "\",\"ean\":\"e\",\"title\":\"t\"}]";
    return reply;
  });
  // Six recorders, each with its own State, so no reply can land in another call's slot.
  std::vector<ReplyRecorder> recorders(6);
  for (std::size_t i = 0; i < recorders.size(); ++i) {
    const std::string code = i == 0 ? "first" : "c" + std::to_string(i);
    // All six are dispatched before any wait, so they are in flight together and the delayed first
    // one finishes after the rest.
    dispatch_command(recorders[i].invocation(
        shared_, "fetch_products",
        *json::parse(R"({"sid":"s","locale":"en","eanNumbers":[")" + code + "\"]}")));
  }
  for (std::size_t i = 0; i < recorders.size(); ++i) {
    const auto reply = recorders[i].wait();
    ASSERT_TRUE(reply && reply->resolved) << testing::describe(reply);
    const std::string code = i == 0 ? "first" : "c" + std::to_string(i);
    // Recorder i must hold the reply for its own code, even though the replies arrived out of
    // order.
    EXPECT_EQ(reply->value.as_array()[0].find("id")->as_string(), code);
  }
}

}  // namespace
}  // namespace velmora::app
