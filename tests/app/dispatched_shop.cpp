/*
 * Sets up a TLS test shop with a dispatcher around it, and drives commands through them. Members
 * are built in declaration order: the temporary folder first, then the test certificates written
 * into it, then the server using them. The constructor body then creates the program's HTTP client
 * trusting the test CA, and registers the default command pieces with that client, the server's
 * base URL and the given store. call sends one command and waits for its single reply. The token
 * helpers read and write the access token kept in the registered state.
 */
#include "dispatched_shop.h"

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "json/reader.h"
#include "reply_recorder.h"

namespace velmora::app::testing {

DispatchedShop::DispatchedShop(fixtures::Handler handler,
                               std::unique_ptr<credentials::SecretStore> store)
    : certificates_(fixtures::make_test_certificates(folder_.path())),
      server_(std::make_unique<fixtures::TestServer>(
          fixtures::TestServer::Options{certificates_.server, certificates_.key},
          std::move(handler))) {
  http::ClientOptions options;
  options.extra_ca_file = certificates_.ca;
  auto client = http::Client::create(options);
  if (!client) {
    ADD_FAILURE() << client.error().rejection_text();
    // The constructor cannot report failure, and no test here can run without a client, so the
    // process stops.
    std::abort();
  }
  CommandPieces pieces;
  pieces.state->http_client = std::move(*client);
  pieces.shop.base_url = server_->base_url();
  pieces.secret_store = std::move(store);
  state_ = &register_pieces(shared_, std::move(pieces));
}

contract::Reply DispatchedShop::call(std::string command, std::string_view arguments) {
  ReplyRecorder recorder;
  const auto parsed = json::parse(arguments);
  // Unparseable arguments are recorded as a failure and sent as a default JSON value, so the
  // command still runs.
  EXPECT_TRUE(parsed.has_value()) << arguments;
  dispatch_command(
      recorder.invocation(shared_, std::move(command), parsed ? *parsed : json::Value()));
  const auto reply = recorder.wait();
  EXPECT_TRUE(reply.has_value()) << "no reply";
  EXPECT_EQ(recorder.replies(), 1);
  // If no reply came, a default Reply is returned after the failure is recorded.
  return reply.value_or(contract::Reply{});
}

void DispatchedShop::store_token(std::string token) {
  **state_->access_token.lock() = std::move(token);
}

std::optional<std::string> DispatchedShop::token() {
  return **state_->access_token.lock();
}

}  // namespace velmora::app::testing
