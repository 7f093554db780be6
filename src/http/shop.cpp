/*
 * Implements the shop commands the page calls: login, second-factor login, product lookup and
 * adding to the basket. Each one builds a JSON POST from the shop's base URL and sends it through
 * exchange. exchange turns 5xx into an {"error": …} result, any other 4xx except 401 into a status
 * error, and 401 into an error result; any other status leaves the command to read and decode the
 * body itself. The access token is shared state behind a lock: logins write it, and session calls
 * copy it and send it as a bearer header next to the sid cookie.
 */
#include "http/shop.h"

#include <utility>
#include <variant>

#include "http/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/text.h"

namespace velmora::http {
namespace {

// These texts reach the page unchanged, either as the "error" member of a result or through fail.
constexpr std::string_view kInternalServerError = "Internal server error.";
constexpr std::string_view kInvalidCredentials = "The supplied credentials were invalid.";
constexpr std::string_view kInvalidTwoFactorCode = "The 2FA code is invalid.";
constexpr std::string_view kSessionInvalid = "Your session expired or was invalid.";
constexpr std::string_view kNotLoggedIn = "you are not logged in.";
constexpr std::string_view kNoSidCookie = "OXID shop returned no sid cookie";
constexpr std::string_view kNoUserId = "no user_id in respones";
constexpr std::string_view kNoAccessToken = "no access_token in response";

// The shape is {"error": text}. It is returned as a successful value, so the page receives it as a
// result and not as a failure.
json::Value error_result(std::string_view text) {
  return json::Value::object({{"error", text}});
}

constexpr int kUnauthorized = 401;

// Covers 500 to 599 inclusive.
bool is_server_failure(int status) {
  return status >= 500 && status <= 599;
}

// A client error other than 401, which each command handles itself.
bool is_refused(int status) {
  return status >= 400 && status <= 499 && status != kUnauthorized;
}

// A lock that yields no guard is reported with the poisoned-lock message. Otherwise any earlier
// token is overwritten.
Expected<void> replace_access_token(AccessToken& access_token, std::string token) {
  auto guard = access_token.lock();
  if (!guard) {
    return fail(std::string(kPoisonedLockMessage));
  }
  **guard = std::move(token);
  return {};
}

// Steps after a login answer has been read: the second-factor form, or the token stored.
Expected<json::Value> accept_login(AccessToken& access_token, LoginResponse answer,
                                   std::string sid) {
  // The two-factor branch leaves the stored token untouched and returns user_id for the second
  // step. The sid is not part of this result.
  if (answer.two_factor_active) {
    if (!answer.user_id) {
      return fail(std::string(kNoUserId));
    }
    return json::Value::object({{"two_factors", true}, {"user_id", std::move(*answer.user_id)}});
  }
  // The lock is tested before the token, so a poisoned lock is reported even without a token.
  auto guard = access_token.lock();
  if (!guard) {
    return fail(std::string(kPoisonedLockMessage));
  }
  if (!answer.access_token) {
    return fail(std::string(kNoAccessToken));
  }
  **guard = std::move(*answer.access_token);
  return json::Value::object({{"sid", std::move(sid)}, {"two_factors", false}});
}

Request shop_request(const Shop& shop, std::string_view path, const json::Value& body,
                     std::vector<Header> headers = {}) {
  return Request{request_url(shop.base_url, path), json::write(body), std::move(headers)};
}

// For sid "abc" and token "t" this gives "cookie: sid=abc" and "authorization: Bearer t".
std::vector<Header> session_headers(const std::string& sid, const std::string& token) {
  return {Header{"cookie", "sid=" + sid}, Header{"authorization", "Bearer " + token}};
}

// An answer with a successful status, whose body the command reads itself; or what ends the
// call before that: an ErrorResult for the page, or an error.
using Answer = Expected<std::variant<json::Value, Response>>;

// Sends the request and tells its status apart. A 401 resolves with `unauthorized_text`, or, when
// there is none, with the text the answer's body gives.
runtime::Task<Answer> exchange(Client& client, Request request,
                               std::optional<std::string_view> unauthorized_text) {
  // A transport failure becomes the call's error without change.
  Expected<Response, HttpError> response = co_await client.send(std::move(request));
  if (!response) {
    co_return unexpected(std::move(response).error());
  }
  const int status = response->status();
  // Server failures are checked first. A status below 400 falls through to the final line and is
  // returned as the Response.
  if (is_server_failure(status)) {
    co_return error_result(kInternalServerError);
  }
  if (is_refused(status)) {
    co_return unexpected(status_error(status, response->url()));
  }
  if (status == kUnauthorized) {
    if (unauthorized_text) {
      co_return error_result(*unauthorized_text);
    }
    // A failure to read the body is not returned; unauthorized_error_text turns it into the
    // session-invalid text.
    const Expected<std::string, HttpError> refusal = co_await response->read_body();
    co_return error_result(unauthorized_error_text(refusal));
  }
  co_return std::move(*response);
}

}  // namespace

// Only the base URL is trimmed. The path is appended as given, with no separator added between the
// two.
std::string request_url(std::string_view base_url, std::string_view path) {
  std::string url(trim_unicode_white_space(base_url));
  url += path;
  return url;
}

// Each value goes through the same steps: a value that is not valid UTF-8 is skipped, only the
// part before the first ';' is used, and an '=' and a non-empty trimmed name are required. The
// cookie is trimmed, one pair of surrounding quotes is removed, and the result is trimmed again.
// The first value whose name is exactly "sid" wins, so `sid=" abc" ; Path=/` gives "abc".
std::optional<std::string> find_sid_cookie(std::span<const std::string_view> set_cookie_values) {
  for (const std::string_view value : set_cookie_values) {
    if (!is_valid_utf8(value)) {
      continue;
    }
    const std::string_view pair = value.substr(0, value.find(';'));
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    const std::string_view name = trim_unicode_white_space(pair.substr(0, equals));
    if (name.empty()) {
      continue;
    }
    std::string_view cookie = trim_unicode_white_space(pair.substr(equals + 1));
    if (cookie.size() >= 2 && cookie.front() == '"' && cookie.back() == '"') {
      cookie = trim_unicode_white_space(cookie.substr(1, cookie.size() - 2));
    }
    if (name == "sid") {
      return std::string(cookie);
    }
  }
  return std::nullopt;
}

// Returns a copy, so the lock is released before the caller awaits any request.
Expected<std::string> copy_access_token(AccessToken& access_token) {
  auto guard = access_token.lock();
  if (!guard) {
    return fail(std::string(kPoisonedLockMessage));
  }
  const std::optional<std::string>& token = **guard;
  if (!token) {
    return fail(std::string(kNotLoggedIn));
  }
  return *token;
}

// Every failing case falls back to the session-invalid text. {"error": "x"} gives "x", while
// {"errorMessage": 5, "error": "x"} gives the session-invalid text, because errorMessage is
// present but not a string.
std::string unauthorized_error_text(const Expected<std::string, HttpError>& body) {
  if (!body) {
    return std::string(kSessionInvalid);
  }
  const auto value = json::parse(*body);
  if (!value || !value->is_object()) {
    return std::string(kSessionInvalid);
  }
  // "errorMessage" decides alone when present, whatever its type.
  const json::Value* text = value->find("errorMessage");
  if (text == nullptr) {
    text = value->find("error");
  }
  if (text == nullptr || !text->is_string()) {
    return std::string(kSessionInvalid);
  }
  return text->as_string();
}

namespace {

// A login exchange up to the accepted answer: the status rules, the session cookie, the body
// decoded by `decode`; `accept` turns that record and the cookie into the page's result.
template <class Decode, class Accept>
runtime::Task<Expected<json::Value>> exchange_login(Client& client, Request request,
                                                    std::string_view unauthorized_text,
                                                    Decode decode, Accept accept) {
  // The login commands always pass an unauthorized text, so a 401 here never reads the body.
  Answer answer = co_await exchange(client, std::move(request), unauthorized_text);
  if (!answer) {
    co_return unexpected(std::move(answer).error());
  }
  if (auto* result = std::get_if<json::Value>(&*answer)) {
    co_return std::move(*result);
  }
  Response& response = std::get<Response>(*answer);
  // The cookie is looked for before the body is read.
  std::optional<std::string> sid = find_sid_cookie(response.header_values("set-cookie"));
  if (!sid) {
    co_return fail(std::string(kNoSidCookie));
  }
  Expected<std::string, HttpError> body = co_await response.read_body();
  if (!body) {
    co_return unexpected(std::move(body).error());
  }
  auto record = decode(*body);
  if (!record) {
    // The reader's message becomes the cause of a decode error, so it appears after "error
    // decoding response body: ".
    co_return unexpected(decode_error(record.error().text()));
  }
  co_return accept(std::move(*record), std::move(*sid));
}

// A call within the session: the status rules, then the accepted answer's body turned into the
// page's result by `decode`.
template <class Decode>
runtime::Task<Expected<json::Value>> exchange_session_call(Client& client, Request request,
                                                           Decode decode) {
  // With no fixed text, the message for a 401 comes from the answer's body.
  Answer answer = co_await exchange(client, std::move(request), std::nullopt);
  if (!answer) {
    co_return unexpected(std::move(answer).error());
  }
  if (auto* result = std::get_if<json::Value>(&*answer)) {
    co_return std::move(*result);
  }
  Expected<std::string, HttpError> body = co_await std::get<Response>(*answer).read_body();
  if (!body) {
    co_return unexpected(std::move(body).error());
  }
  co_return decode(*body);
}

}  // namespace

// The lambda captures the coroutine's parameters by reference. It runs inside the co_await on
// exchange_login, while those parameters still exist.
runtime::Task<Expected<json::Value>> login(Shop shop, LoginMemory& memory, std::string username,
                                           std::string password, bool save_password) {
  Request request = shop_request(
      shop, kLoginPath, json::Value::object({{"password", password}, {"username", username}}));
  auto accept = [&](LoginResponse record, std::string sid) {
    Expected<json::Value> result =
        accept_login(shop.access_token, std::move(record), std::move(sid));
    // The credential store is only touched when accept_login succeeded, and a two-factor answer
    // counts as success. A failed login leaves the saved credentials as they were.
    if (result) {
      // Before the answer goes back, so the page's promise settles after the store was written.
      if (save_password) {
        memory.save(username, password);
      } else {
        memory.forget();
      }
    }
    return result;
  };
  co_return co_await exchange_login(shop.client, std::move(request), kInvalidCredentials,
                                    deserialize_login_response, accept);
}

// user_id is the one the first login step returned. A successful answer replaces the stored token.
runtime::Task<Expected<json::Value>> login2fa(Shop shop, std::string code, std::string user_id) {
  Request request = shop_request(shop, kLoginTwoFactorPath,
                                 json::Value::object({{"userCode", code}, {"userId", user_id}}));
  auto accept = [&](LoginTwoFactorResponse record, std::string sid) -> Expected<json::Value> {
    auto replaced = replace_access_token(shop.access_token, std::move(record.access_token));
    if (!replaced) {
      return unexpected(std::move(replaced).error());
    }
    return json::Value::object({{"sid", std::move(sid)}});
  };
  co_return co_await exchange_login(shop.client, std::move(request), kInvalidTwoFactorCode,
                                    deserialize_login_two_factor_response, accept);
}

runtime::Task<Expected<json::Value>> fetch_products(Shop shop, std::vector<std::string> ean_numbers,
                                                    std::string sid, std::string locale) {
  // The token is read first, so a user who is not logged in fails before any request is sent.
  Expected<std::string> token = copy_access_token(shop.access_token);
  if (!token) {
    co_return unexpected(std::move(token).error());
  }
  // The EAN strings are moved into a JSON array.
  json::Array eans(std::make_move_iterator(ean_numbers.begin()),
                   std::make_move_iterator(ean_numbers.end()));
  Request request = shop_request(
      shop, kProductsPath,
      json::Value::object({{"eanNumbers", std::move(eans)}, {"language", std::move(locale)}}),
      session_headers(sid, *token));
  co_return co_await exchange_session_call(
      shop.client, std::move(request), [](std::string_view body) -> Expected<json::Value> {
        // The body is read as a sequence of Product records and written out again from them, so
        // the page sees only id, ean and title.
        auto products = deserialize_products(body);
        if (!products) {
          return unexpected(decode_error(products.error().text()));
        }
        json::Array result;
        result.reserve(products->size());
        for (const Product& product : *products) {
          result.push_back(serialize_product(product));
        }
        return json::Value(std::move(result));
      });
}

runtime::Task<Expected<json::Value>> add_to_cart(Shop shop, std::vector<BasketItem> items,
                                                 std::string sid) {
  // As for products, a missing token fails before anything is sent.
  Expected<std::string> token = copy_access_token(shop.access_token);
  if (!token) {
    co_return unexpected(std::move(token).error());
  }
  json::Array lines;
  lines.reserve(items.size());
  for (const BasketItem& item : items) {
    lines.push_back(serialize_basket_item(item));
  }
  Request request =
      shop_request(shop, kBasketPath, json::Value::object({{"basketItems", std::move(lines)}}),
                   session_headers(sid, *token));
  co_return co_await exchange_session_call(
      shop.client, std::move(request), [](std::string_view body) -> Expected<json::Value> {
        // The basket answer is only checked to be JSON and is passed on as it is.
        auto value = json::parse(body);
        if (!value) {
          return unexpected(decode_error(value.error().text()));
        }
        return std::move(*value);
      });
}

}  // namespace velmora::http
