/*
 * Implements the four shop commands as coroutines. Each reads its page arguments, builds a Shop
 * view over the application's HTTP client, access token and base URL, awaits the shop call and
 * answers with its result. A bad argument rejects the call through read and ends the task before
 * any shop call. The login task also lends the shop a RememberedLogin, so the shop call can save
 * or forget the credentials in the secret store under the package name.
 */
#include "app/shop_tasks.h"

#include <string>
#include <utility>

#include "app/answer.h"
#include "app/arguments.h"
#include "credentials/credentials.h"
#include "http/shop.h"

namespace velmora::app {
namespace {

// Remembers or forgets the login in the secret store; its failures change nothing and are
// reported nowhere.
class RememberedLogin final : public http::LoginMemory {
 public:
  RememberedLogin(credentials::SecretStore& store, std::string service)
      : store_(store), service_(std::move(service)) {}
  // Store errors, invalid UTF-8 and an over-long login among them, are dropped so they cannot
  // change the login's answer.
  void save(std::string_view username, std::string_view password) override {
    (void)credentials::save_credentials(store_, service_, username, password);
  }
  void forget() override { (void)credentials::delete_credentials(store_, service_); }

 private:
  credentials::SecretStore& store_;
  std::string service_;
};

// The Shop refers to the state's client and token, and the dereference needs http_client to be
// set, which build_program_state does.
http::Shop shop_of(const CommandState& shared) {
  return http::Shop{*shared.state.http_client, shared.state.access_token, shared.shop.base_url};
}

// Reads one argument; on failure rejects the call and gives nothing.
template <class T>
bool read(contract::Invocation& invocation, std::string_view key, Expected<T, std::string> value,
          T& out) {
  // Only the first bad argument is reported, because the || chains in the tasks stop at the first
  // false.
  if (!value) {
    std::move(invocation.reply).reject(invalid_args_text(key, invocation.command, value.error()));
    return false;
  }
  out = std::move(*value);
  return true;
}

}  // namespace

runtime::Task<void> login_invoke_task(const CommandState& shared,
                                      contract::Invocation& invocation) {
  const http::Shop shop = shop_of(shared);
  const Arguments arguments(invocation.command, invocation.arguments);
  std::string username;
  std::string password;
  bool save_password = false;
  // Arguments are read in a fixed order, so when both username and password are missing the
  // rejection names username.
  if (!read(invocation, "username", arguments.text("username"), username) ||
      !read(invocation, "password", arguments.text("password"), password) ||
      !read(invocation, "savePassword", arguments.boolean("savePassword"), save_password)) {
    co_return;
  }
  // Keyed by the package name, the same service load_credentials reads, so a saved login is
  // offered back to the page.
  RememberedLogin memory(shared.secret_store, shared.package_info.name);
  // The task suspends here on the shop call; the invocation stays alive because run_task holds it
  // in its own frame.
  answer(invocation, co_await http::login(shop, memory, std::move(username), std::move(password),
                                          save_password));
}

runtime::Task<void> login2fa_invoke_task(const CommandState& shared,
                                         contract::Invocation& invocation) {
  const http::Shop shop = shop_of(shared);
  const Arguments arguments(invocation.command, invocation.arguments);
  std::string code;
  std::string user_id;
  if (!read(invocation, "code", arguments.text("code"), code) ||
      !read(invocation, "userId", arguments.text("userId"), user_id)) {
    co_return;
  }
  answer(invocation, co_await http::login2fa(shop, std::move(code), std::move(user_id)));
}

runtime::Task<void> fetch_products_invoke_task(const CommandState& shared,
                                               contract::Invocation& invocation) {
  const http::Shop shop = shop_of(shared);
  const Arguments arguments(invocation.command, invocation.arguments);
  std::vector<std::string> ean_numbers;
  std::string sid;
  std::string locale;
  if (!read(invocation, "eanNumbers", arguments.text_list("eanNumbers"), ean_numbers) ||
      !read(invocation, "sid", arguments.text("sid"), sid) ||
      !read(invocation, "locale", arguments.text("locale"), locale)) {
    co_return;
  }
  answer(invocation, co_await http::fetch_products(shop, std::move(ean_numbers), std::move(sid),
                                                   std::move(locale)));
}

runtime::Task<void> add_to_cart_invoke_task(const CommandState& shared,
                                            contract::Invocation& invocation) {
  const http::Shop shop = shop_of(shared);
  const Arguments arguments(invocation.command, invocation.arguments);
  std::vector<http::BasketItem> items;
  std::string sid;
  if (!read(invocation, "items", arguments.basket_items("items"), items) ||
      !read(invocation, "sid", arguments.text("sid"), sid)) {
    co_return;
  }
  answer(invocation, co_await http::add_to_cart(shop, std::move(items), std::move(sid)));
}

}  // namespace velmora::app
