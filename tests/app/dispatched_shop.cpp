#include "dispatched_shop.h"

#include <gtest/gtest.h>

#include "app/application_state.h"
#include "app/dispatcher.h"
#include "contract/package_info.h"
#include "json/reader.h"
#include "reply_recorder.h"

namespace velmora::contract {

void PrintTo(const Reply& reply, std::ostream* out) {
  *out << app::testing::describe(reply);
}

}  // namespace velmora::contract

namespace velmora::app::testing {

using credentials::StoreError;

Expected<void, StoreError> UnreachableStore::write_impl(const credentials::StoreEntry&,
                                                        std::span<const std::uint8_t>) {
  return unexpected(StoreError::unreachable("a test without a store"));
}

Expected<credentials::SecretBytes, StoreError> UnreachableStore::read_impl(
    const credentials::StoreEntry&) {
  return unexpected(StoreError::unreachable("a test without a store"));
}

Expected<void, StoreError> UnreachableStore::remove_impl(const credentials::StoreEntry&) {
  return unexpected(StoreError::unreachable("a test without a store"));
}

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
    std::abort();
  }
  auto state = std::make_unique<ApplicationState>();
  state->http_client = std::move(*client);
  shared_.manage(std::move(state));
  shared_.emplace<ShopSettings>(ShopSettings{server_->base_url()});
  shared_.manage<credentials::SecretStore>(std::move(store));
  shared_.emplace<contract::AppPackageInfo>(
      contract::AppPackageInfo{"Velmora Scanner Test", {1, 0, 0, {}, {}}, "you", ""});
  shared_.lend<runtime::Executor>(pool_);
}

contract::Reply DispatchedShop::call(std::string command, std::string_view arguments) {
  ReplyRecorder recorder;
  const auto parsed = json::parse(arguments);
  EXPECT_TRUE(parsed.has_value()) << arguments;
  dispatch_command(
      recorder.invocation(shared_, std::move(command), parsed ? *parsed : json::Value()));
  const auto reply = recorder.wait();
  EXPECT_TRUE(reply.has_value()) << "no reply";
  EXPECT_EQ(recorder.replies(), 1);
  return reply.value_or(contract::Reply{});
}

void DispatchedShop::store_token(std::string token) {
  **shared_.get<ApplicationState>().access_token.lock() = std::move(token);
}

std::optional<std::string> DispatchedShop::token() {
  return **shared_.get<ApplicationState>().access_token.lock();
}

}  // namespace velmora::app::testing
