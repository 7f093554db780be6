// The four shop commands over the HTTP client. Each ends with a JSON value for the page (an
// ErrorResult {"error": text} included, for status 401 and 500 to 599) or with an error whose
// rejection text rejects the page's promise.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "http/error.h"
#include "http/records.h"
#include "json/value.h"
#include "runtime/task.h"
#include "support/expected.h"
#include "support/poison_mutex.h"

namespace velmora::http {

// The shop's bearer token from the last successful login; empty until then.
using AccessToken = PoisonMutex<std::optional<std::string>>;

inline constexpr std::string_view kLoginPath = "/api/v1/login/";
inline constexpr std::string_view kLoginTwoFactorPath = "/api/v1/login2fa/";
inline constexpr std::string_view kProductsPath = "/api/v1/products/";
inline constexpr std::string_view kBasketPath = "/api/v1/basket/";

// What the commands work with; all of it outlives every command call.
struct Shop {
  Client& client;
  AccessToken& access_token;
  std::string_view base_url;  // the shop_base_url setting, untrimmed
};

// The remembered login. Failures are dropped inside the implementation: they change nothing.
class LoginMemory {
 public:
  virtual ~LoginMemory() = default;
  virtual void save(std::string_view username, std::string_view password) = 0;
  virtual void forget() = 0;
};

// The base URL without white space (any Unicode white space) at either end, then the path.
std::string request_url(std::string_view base_url, std::string_view path);

// The value of the first well-formed "sid" cookie among the Set-Cookie values, in their order.
std::optional<std::string> find_sid_cookie(std::span<const std::string_view> set_cookie_values);

// A copy of the stored token, or "tried to lock a poisonous Mutex", or "you are not logged in.".
Expected<std::string> copy_access_token(AccessToken& access_token);

// The ErrorResult text of a 401 answer to the products or basket request, from its body (or the
// failure to read it).
std::string unauthorized_error_text(const Expected<std::string, HttpError>& body);

runtime::Task<Expected<json::Value>> login(Shop shop, LoginMemory& memory, std::string username,
                                           std::string password, bool save_password);
runtime::Task<Expected<json::Value>> login2fa(Shop shop, std::string code, std::string user_id);
runtime::Task<Expected<json::Value>> fetch_products(Shop shop, std::vector<std::string> ean_numbers,
                                                    std::string sid, std::string locale);
runtime::Task<Expected<json::Value>> add_to_cart(Shop shop, std::vector<BasketItem> items,
                                                 std::string sid);

}  // namespace velmora::http
