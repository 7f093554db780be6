/*
 * Tests the shop commands and their helpers: URL building, the choice of sid cookie, the text of
 * an unauthorized answer and copying the token as plain functions, then login, second factor,
 * product lookup and basket against the scripted loopback server. Each fixture test points the
 * server at one scripted reply, runs a command to its end on the fixture pool, and compares the
 * outcome text, the token left in the shared AccessToken, the LoginMemory calls and the requests
 * the server received. A poisoned token lock, unusable header values, time-outs and bad base URLs
 * show which step of a command fails first and whether a request goes out.
 */
#include "http/shop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "http/error.h"
#include "http/fixture.h"
#include "json/writer.h"

namespace velmora::http {
namespace {

using fixtures::HeaderList;
using fixtures::ReceivedRequest;
using fixtures::ScriptedReply;
using ::testing::ElementsAre;
using testing::reply;
using namespace std::chrono_literals;

// The rejection text a command gives when it finds the token's lock poisoned.
constexpr std::string_view kPoisoned = "tried to lock a poisonous Mutex";

// Leaves the token's lock poisoned: the exception passes through while the guard is held, and the
// catch only keeps it from ending the test.
void poison(AccessToken& token) {
  try {
    auto guard = token.lock();
    throw std::runtime_error("failure while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

// A command's end as one comparable text: the JSON it resolves with, or "rejected: " and the
// rejection text.
std::string outcome(const Expected<json::Value>& result) {
  return result ? json::write(*result) : "rejected: " + result.error().rejection_text();
}

// Notes name and password of each save, so tests can check exactly what a login remembered.
class RecordingMemory final : public LoginMemory {
 public:
  void save(std::string_view username, std::string_view password) override {
    calls.push_back("save " + std::string(username) + " " + std::string(password));
  }
  void forget() override { calls.push_back("forget"); }
  std::vector<std::string> calls;
};

TEST(RequestUrlTest, TrimsWhiteSpaceAroundTheBaseAndAppendsThePath) {
  // The base loses blank characters at both ends, including the byte sequences of the third case;
  // nothing inside it changes, a trailing slash gives a double slash, and an empty base leaves the
  // bare path.
  const std::pair<std::string, std::string> cases[] = {
      {"https://shop.example", "https://shop.example/api/v1/login/"},
      {"  https://shop.example \n", "https://shop.example/api/v1/login/"},
      {"\t\r\n\xC2\xA0\xE3\x80\x80https://shop.example\xE2\x80\xA8\xC2\x85",
       "https://shop.example/api/v1/login/"},
      {"https://shop.example/", "https://shop.example//api/v1/login/"},
      {"https://shop .example", "https://shop .example/api/v1/login/"},
      {"https://shop.example\xC3\xA9", "https://shop.example\xC3\xA9/api/v1/login/"},
      {"https://shop.example\xFF ", "https://shop.example\xFF/api/v1/login/"},
      {"", "/api/v1/login/"},
  };
  for (const auto& [base, url] : cases) {
    EXPECT_EQ(request_url(base, kLoginPath), url) << base;
  }
}

TEST(FindSidCookieTest, TakesTheFirstWellFormedSidCookie) {
  struct Case {
    std::vector<std::string_view> values;
    std::optional<std::string> sid;
  };
  // Only the exact lower-case name counts, and only as the first pair of a value; the first such
  // value wins even when empty. One pair of quotation marks is removed and blanks inside them
  // trimmed, a lone quotation mark is kept, the value keeps any equals signs, and attributes after
  // the first semicolon are ignored. A bare sid without an equals sign does not count.
  const Case cases[] = {
      {{"sid=abc; path=/; secure"}, "abc"},
      {{"SID=upper", "sid=lower"}, "lower"},
      {{"sidebar=x", "sid=real"}, "real"},
      {{"sid=first", "sid=second"}, "first"},
      {{"sid=; Path=/"}, ""},
      {{"sid="}, ""},
      {{"sid=\"quoted\""}, "quoted"},
      {{"sid=\" padded \""}, "padded"},
      {{"sid=\""}, "\""},
      // An empty quoted value, also with blanks inside the marks or attributes after them.
      {{"sid=\"\""}, ""},
      {{"sid=\" \t\"; Path=/"}, ""},
      {{"sid=\"\"", "sid=later"}, ""},
      {{"sid=%41%3D"}, "%41%3D"},
      {{"sid=a=b=c"}, "a=b=c"},
      {{"  sid \t=  x  ; y=z"}, "x"},
      {{"sid=gone; Max-Age=0; Domain=other.example"}, "gone"},
      {{"theme=dark", "sid"}, std::nullopt},
      {{"=orphan", "noequals", "other=1"}, std::nullopt},
      {{"\xFFsid=broken", "sid=valid"}, "valid"},
      {{"sid=\xFF"}, std::nullopt},
      {{"x=1; sid=attribute"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_sid_cookie(c.values), c.sid) << ::testing::PrintToString(c.values);
  }
}

TEST(UnauthorizedErrorTextTest, PrefersErrorMessageThenError) {
  const std::string fallback = "Your session expired or was invalid.";
  // errorMessage wins over error in either order, but only as a string: any other type gives the
  // fallback even when error is a string. The body must be a single JSON object with nothing after
  // it, and its text is returned untrimmed.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"errorMessage":"Session gone","error":"other"})", "Session gone"},
      {R"({"error":"other","errorMessage":"Session gone"})", "Session gone"},
      {R"({"errorMessage":5,"error":"other"})", fallback},
      {R"({"errorMessage":null,"error":"other"})", fallback},
      {R"({"errorMessage":["x"]})", fallback},
      {R"({"error":"Token expired"})", "Token expired"},
      {R"({"error":false})", fallback},
      {R"({"ErrorMessage":"case matters"})", fallback},
      {R"({"errorMessage":""})", ""},
      {R"( {"error":"  untrimmed "} )", "  untrimmed "},
      {R"({"other":1})", fallback},
      {R"(["errorMessage"])", fallback},
      {R"("errorMessage")", fallback},
      {"<html><body>Unauthorized</body></html>", fallback},
      {R"({"error":"x"} trailing)", fallback},
      {"", fallback},
  };
  for (const auto& [body, text] : cases) {
    EXPECT_EQ(unauthorized_error_text(body), text) << body;
  }
  // An error in place of a body also gives the fallback.
  EXPECT_EQ(unauthorized_error_text(unexpected(body_error(kTimedOut))), fallback);
}

TEST(CopyAccessTokenTest, CopiesTestsTheLockFirst) {
  AccessToken empty;
  // An empty AccessToken means not logged in, while a stored empty string is copied as a token.
  EXPECT_EQ(copy_access_token(empty).error().rejection_text(), "you are not logged in.");
  AccessToken stored(std::string("T1"));
  EXPECT_EQ(*copy_access_token(stored), "T1");
  AccessToken blank(std::string(""));
  EXPECT_EQ(*copy_access_token(blank), "");
  poison(stored);
  // The lock is tested first: a poisoned lock is reported even with a token stored.
  EXPECT_EQ(copy_access_token(stored).error().rejection_text(), kPoisoned);
}

class ShopTest : public testing::ShopServerTest {
 protected:
  // Every request gets a copy of the same reply until the next call.
  void answer_with(ScriptedReply scripted) {
    server_.set_handler([scripted](const ReceivedRequest&) { return scripted; });
  }

  Expected<json::Value> log_in(bool save_password = true, std::string username = "u@shop.example",
                               std::string password = "secret") {
    return run(login(shop(), memory_, std::move(username), std::move(password), save_password));
  }
  Expected<json::Value> second_factor(std::string code = "123456", std::string user_id = "42") {
    return run(login2fa(shop(), std::move(code), std::move(user_id)));
  }
  Expected<json::Value> products(std::vector<std::string> eans = {"4006381333931"},
                                 std::string sid = "S1", std::string locale = "de") {
    return run(fetch_products(shop(), std::move(eans), std::move(sid), std::move(locale)));
  }
  Expected<json::Value> basket(std::vector<BasketItem> items = {{"A1", 3}},
                               std::string sid = "S1") {
    return run(add_to_cart(shop(), std::move(items), std::move(sid)));
  }

  std::string url(std::string_view path) const { return base_url_ + std::string(path); }
  // Flags any count other than one; with no request it returns an empty one, so the checks that
  // follow fail instead of reading past the end.
  ReceivedRequest only_request() const {
    const std::vector<ReceivedRequest> received = server_.requests();
    EXPECT_EQ(received.size(), 1U);
    return received.empty() ? ReceivedRequest{} : received.back();
  }

  RecordingMemory memory_;
};

// A sid cookie with attributes, which the commands must cut off to get S1.
const HeaderList kSid = {{"set-cookie", "sid=S1; path=/; secure; HttpOnly"}};

TEST_F(ShopTest, LoginSendsItsCredentialsSortedAndNothingElse) {
  answer_with(reply(401));
  // The result is ignored and only the request is checked; an empty password is still sent, and
  // the quotation mark in the name is escaped while the other bytes pass unchanged.
  static_cast<void>(log_in(true, "a\"\xC3\xA9@shop.example", ""));
  const ReceivedRequest request = only_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/v1/login/");
  EXPECT_EQ(request.body, "{\"password\":\"\",\"username\":\"a\\\"\xC3\xA9@shop.example\"}");
  // Exactly these headers in this order, so no cookie and no authorization.
  EXPECT_THAT(request.header_names(),
              ElementsAre("host", "accept", "content-type", "content-length"));
}

struct LoginCase {
  std::string name;
  ScriptedReply answer;
  std::string outcome;               // "{url}" stands for the login URL
  std::optional<std::string> token;  // stored afterwards; "old" was stored before
  std::vector<std::string> memory;   // calls of the remembered login, with savePassword true
};

TEST_F(ShopTest, LoginOutcomes) {
  const std::string saved = "save u@shop.example secret";
  // Status decides first: 401 gives fixed text whatever the body, 500 to 599 give the server
  // error, other 4xx statuses reject with status and URL, and the other statuses tried, 304 and
  // 600 among them, are read as answers. The sid cookie is looked for before the body is parsed,
  // so a body that is not JSON still yields the cookie error. A second-factor answer leaves the
  // old token even when it carries one, and the login is remembered only when an answer is
  // accepted.
  const std::vector<LoginCase> cases = {
      {"logged in",
       reply(200, R"({"two_factor_active":false,"access_token":"T1","user_id":"9"})", kSid),
       R"({"sid":"S1","two_factors":false})",
       "T1",
       {saved}},
      {"second factor",
       reply(200, R"({"two_factor_active":true,"user_id":"42","access_token":"T2"})", kSid),
       R"({"two_factors":true,"user_id":"42"})",
       "old",
       {saved}},
      {"empty token",
       reply(200, R"({"two_factor_active":false,"access_token":""})", kSid),
       R"({"sid":"S1","two_factors":false})",
       "",
       {saved}},
      {"status 600",
       reply(600, R"({"two_factor_active":false,"access_token":"T6"})", kSid),
       R"({"sid":"S1","two_factors":false})",
       "T6",
       {saved}},
      {"second sid cookie",
       reply(200, R"([false,"T3",null])",
             {{"Set-Cookie", "SID=upper"}, {"Set-Cookie", "sid=\"lower\""}}),
       R"({"sid":"lower","two_factors":false})",
       "T3",
       {saved}},
      {"empty sid",
       reply(200, R"({"two_factor_active":false,"access_token":"T4"})",
             {{"set-cookie", "sid=; Path=/"}}),
       R"({"sid":"","two_factors":false})",
       "T4",
       {saved}},
      {"empty quoted sid",
       reply(200, R"({"two_factor_active":false,"access_token":"T5"})",
             {{"set-cookie", "sid=\"\"; Path=/"}}),
       R"({"sid":"","two_factors":false})",
       "T5",
       {saved}},
      {"401",
       reply(401, R"({"errorMessage":"not used"})", kSid),
       R"({"error":"The supplied credentials were invalid."})",
       "old",
       {}},
      {"500", reply(500, "", kSid), R"({"error":"Internal server error."})", "old", {}},
      {"599", reply(599), R"({"error":"Internal server error."})", "old", {}},
      {"400",
       reply(400, "", kSid),
       "rejected: HTTP status client error (400 Bad Request) for url ({url})",
       "old",
       {}},
      {"403",
       reply(403),
       "rejected: HTTP status client error (403 Forbidden) for url ({url})",
       "old",
       {}},
      {"499",
       reply(499),
       "rejected: HTTP status client error (499 <unknown status code>) for url ({url})",
       "old",
       {}},
      {"no sid, body not JSON",
       reply(200, "<html>"),
       "rejected: OXID shop returned no sid cookie",
       "old",
       {}},
      {"only other cookies",
       reply(200, "{}", {{"set-cookie", "theme=dark"}}),
       "rejected: OXID shop returned no sid cookie",
       "old",
       {}},
      {"empty body",
       reply(200, "", kSid),
       "rejected: error decoding response body: EOF while parsing a value at line 1 column 0: EOF "
       "while parsing a value at line 1 column 0",
       "old",
       {}},
      {"304 has no body",
       reply(304, "", kSid),
       "rejected: error decoding response body: EOF while parsing a value at line 1 column 0: EOF "
       "while parsing a value at line 1 column 0",
       "old",
       {}},
      {"not a record",
       reply(200, R"({"user_id":"7"})", kSid),
       "rejected: error decoding response body: missing field `two_factor_active` at line 1 column "
       "15: missing field `two_factor_active` at line 1 column 15",
       "old",
       {}},
      {"second factor without user id",
       reply(200, R"({"two_factor_active":true,"user_id":null})", kSid),
       "rejected: no user_id in respones",
       "old",
       {}},
      {"logged in without token",
       reply(200, R"({"two_factor_active":false,"user_id":"9"})", kSid),
       "rejected: no access_token in response",
       "old",
       {}},
  };
  for (const LoginCase& c : cases) {
    // Each case starts from the token "old" and an empty memory, so cases do not see each other's
    // effects.
    store_token("old");
    memory_.calls.clear();
    answer_with(c.answer);
    std::string expected = c.outcome;
    // 5 is the length of "{url}".
    if (const std::size_t at = expected.find("{url}"); at != std::string::npos) {
      expected.replace(at, 5, url(kLoginPath));
    }
    EXPECT_EQ(outcome(log_in()), expected) << c.name;
    EXPECT_EQ(stored_token(), c.token) << c.name;
    EXPECT_EQ(memory_.calls, c.memory) << c.name;
  }
}

TEST_F(ShopTest, LoginForgetsTheRememberedLoginWhenAskedNotToSave) {
  answer_with(reply(200, R"({"two_factor_active":true,"user_id":"42"})", kSid));
  EXPECT_EQ(outcome(log_in(false)), R"({"two_factors":true,"user_id":"42"})");
  // Asked not to save, the login forgets, here on a second-factor answer too.
  EXPECT_THAT(memory_.calls, ElementsAre("forget"));
}

TEST_F(ShopTest, PoisonedLockFailsOnlyTheLoginThatStoresAToken) {
  poison(access_token_);
  answer_with(reply(200, R"({"two_factor_active":false,"access_token":"T1"})", kSid));
  // A poisoned lock fails a login whose answer would store a token.
  EXPECT_EQ(outcome(log_in()), "rejected: tried to lock a poisonous Mutex");
  // The lock is tested before the answer's token.
  answer_with(reply(200, R"({"two_factor_active":false})", kSid));
  // This answer has no token, yet the poison is reported, not the missing token.
  EXPECT_EQ(outcome(log_in()), "rejected: tried to lock a poisonous Mutex");
  // Neither failed login reached the memory step.
  EXPECT_TRUE(memory_.calls.empty());
  answer_with(reply(200, R"({"two_factor_active":true,"user_id":"42"})", kSid));
  // A second-factor answer stores nothing and so succeeds despite the poison.
  EXPECT_EQ(outcome(log_in()), R"({"two_factors":true,"user_id":"42"})");
  answer_with(reply(200, R"({"access_token":"T2"})", kSid));
  // The second factor stores a token and fails the same way.
  EXPECT_EQ(outcome(second_factor()), "rejected: tried to lock a poisonous Mutex");
}

TEST_F(ShopTest, SecondFactorSendsCodeAndUserIdSorted) {
  answer_with(reply(401));
  // A code with a blank and an empty user id are sent as they are.
  static_cast<void>(second_factor("12 34", ""));
  const ReceivedRequest request = only_request();
  EXPECT_EQ(request.target, "/api/v1/login2fa/");
  EXPECT_EQ(request.body, R"({"userCode":"12 34","userId":""})");
  // The second factor is sent without session or token.
  EXPECT_FALSE(request.header("cookie"));
  EXPECT_FALSE(request.header("authorization"));
}

TEST_F(ShopTest, SecondFactorOutcomes) {
  struct Case {
    ScriptedReply answer;
    std::string outcome;
    std::string token;
  };
  // The sid comes from the cookie, not from the body, and the token is read from an object or a
  // one-element array. 401 gives fixed text whatever its body, and without a sid cookie the answer
  // is refused even when it carries a token.
  const Case cases[] = {
      {reply(200, R"({"access_token":"T9","sid":"ignored"})", kSid), R"({"sid":"S1"})", "T9"},
      {reply(200, R"(["T8"])", {{"set-cookie", "sid=S2"}}), R"({"sid":"S2"})", "T8"},
      {reply(401, R"({"error":"x"})", kSid), R"({"error":"The 2FA code is invalid."})", "old"},
      {reply(503), R"({"error":"Internal server error."})", "old"},
      {reply(422),
       "rejected: HTTP status client error (422 Unprocessable Entity) for url (" +
           url(kLoginTwoFactorPath) + ")",
       "old"},
      {reply(200, R"({"access_token":"T7"})"), "rejected: OXID shop returned no sid cookie", "old"},
      {reply(200, R"({"x":1})", kSid),
       "rejected: error decoding response body: missing field `access_token` at line 1 column 7: "
       "missing field `access_token` at line 1 column 7",
       "old"},
      {reply(200, R"({"access_token":null})", kSid),
       "rejected: error decoding response body: invalid type: null, expected a string at line 1 "
       "column 20: invalid type: null, expected a string at line 1 column 20",
       "old"},
  };
  for (const Case& c : cases) {
    store_token("old");
    answer_with(c.answer);
    EXPECT_EQ(outcome(second_factor()), c.outcome);
    // Only the accepted answers replace the token.
    EXPECT_EQ(stored_token(), c.token) << c.outcome;
  }
  // The second factor leaves the remembered login alone.
  EXPECT_TRUE(memory_.calls.empty());
}

TEST_F(ShopTest, SessionCommandsNeedAStoredTokenBeforeAnythingElse) {
  base_url_ = "not a URL";  // would fail the request, but the token step comes first
  // Neither the bad URL nor the newline in the sid is reached: the missing token is reported
  // first.
  EXPECT_EQ(outcome(products({"1"}, "bad\nsid")), "rejected: you are not logged in.");
  EXPECT_EQ(outcome(basket({}, "bad\nsid")), "rejected: you are not logged in.");
  store_token("T1");
  poison(access_token_);
  // The poisoned lock is reported before any request is built.
  EXPECT_EQ(outcome(products()), "rejected: tried to lock a poisonous Mutex");
  EXPECT_EQ(outcome(basket()), "rejected: tried to lock a poisonous Mutex");
  // None of the four commands sent anything.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ShopTest, SessionCommandsSendTheirBodiesSessionAndToken) {
  store_token("T1");
  answer_with(reply(200, "[]"));
  // EANs are sent as given, empty and repeated ones included.
  static_cast<void>(products({"4006381333931", "", "4006381333931"}, "S1", "de"));
  static_cast<void>(products({}, "S1", "en"));
  // Amounts go out as plain numbers, 0 and the u32 maximum included.
  static_cast<void>(basket({{"A1", 3}, {"B2", 0}, {"C3", 4294967295U}}));
  static_cast<void>(basket({}));
  const std::vector<ReceivedRequest> received = server_.requests();
  ASSERT_EQ(received.size(), 4U);
  const std::pair<std::string, std::string> expected[] = {
      {"/api/v1/products/",
       R"({"eanNumbers":["4006381333931","","4006381333931"],"language":"de"})"},
      {"/api/v1/products/", R"({"eanNumbers":[],"language":"en"})"},
      {"/api/v1/basket/",
       R"({"basketItems":[{"amount":3,"id":"A1"},{"amount":0,"id":"B2"},{"amount":4294967295,"id":"C3"}]})"},
      {"/api/v1/basket/", R"({"basketItems":[]})"},
  };
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].target, expected[i].first);
    EXPECT_EQ(received[i].body, expected[i].second);
    // The cookie carries only the sid, and the token goes as a bearer credential.
    EXPECT_EQ(received[i].header("cookie"), "sid=S1");
    EXPECT_EQ(received[i].header("authorization"), "Bearer T1");
  }
}

TEST_F(ShopTest, SidAndTokenMustBeHeaderValues) {
  const std::string refused =
      "rejected: builder error: failed to parse header value: failed to parse header value";
  struct Case {
    std::string token;
    std::string sid;
    std::optional<std::string> cookie_sent;  // nothing: refused before sending
  };
  // A sid may hold a tab and bytes above 127, but a newline, a carriage return or the byte 0x7F in
  // the sid, or a newline in the token, refuses the request before it is sent.
  const Case cases[] = {
      {"T1", "", "sid="},           {"T1", "\xC3\xA9t\xC3\xA9\t1", "sid=\xC3\xA9t\xC3\xA9\t1"},
      {"T1", "a\nb", std::nullopt}, {"T1", "a\r", std::nullopt},
      {"T1", "\x7F", std::nullopt}, {"T\n1", "S1", std::nullopt},
  };
  answer_with(reply(200, "[]"));
  for (const Case& c : cases) {
    store_token(c.token);
    const std::size_t before = server_.requests().size();
    // Both session commands are tried with each pair.
    for (const bool to_basket : {false, true}) {
      const Expected<json::Value> result = to_basket ? basket({}, c.sid) : products({}, c.sid);
      EXPECT_EQ(outcome(result), c.cookie_sent ? "[]" : refused) << c.sid;
    }
    const std::vector<ReceivedRequest> received = server_.requests();
    // Two requests when the values are accepted, none when refused.
    ASSERT_EQ(received.size(), before + (c.cookie_sent ? 2 : 0)) << c.sid;
    if (c.cookie_sent) {
      // The sid bytes arrive unchanged in the cookie.
      EXPECT_EQ(received.back().header("cookie"), c.cookie_sent);
    }
  }
}

TEST_F(ShopTest, UnauthorizedAnswerTextComesFromItsBodyAndKeepsTheToken) {
  store_token("T1");
  // For session commands a 401 answer's text comes from its body, unlike the fixed text of login.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"errorMessage":"Please log in again.","error":"x"})", "Please log in again."},
      {R"({"errorMessage":null,"error":"x"})", "Your session expired or was invalid."},
      {R"({"error":"Token expired."})", "Token expired."},
      {"<html>", "Your session expired or was invalid."},
      {"", "Your session expired or was invalid."},
  };
  for (const auto& [body, text] : cases) {
    answer_with(reply(401, body));
    // Built with the writer so that escaping matches the command's output.
    const std::string expected = json::write(json::Value::object({{"error", text}}));
    EXPECT_EQ(outcome(products()), expected) << body;
    EXPECT_EQ(outcome(basket()), expected) << body;
  }
  // A 401 answer does not clear the token.
  EXPECT_EQ(stored_token(), "T1");
  for (const ReceivedRequest& request : server_.requests()) {
    EXPECT_EQ(request.header("authorization"), "Bearer T1");
  }
}

TEST_F(ShopTest, ProductAnswers) {
  store_token("T1");
  // Products are rewritten: unknown members dropped, keys sorted, duplicates kept, the array form
  // read as id, ean, title. A 304 has an empty body, which fails to decode; 500 gives the server
  // error and other 4xx statuses reject with the URL.
  const std::pair<ScriptedReply, std::string> cases[] = {
      {reply(200, "[]"), "[]"},
      {reply(200, R"([{"title":"T","price":2,"id":"1","ean":"2"},["3","4","U"],["3","4","U"]])"),
       R"([{"ean":"2","id":"1","title":"T"},{"ean":"4","id":"3","title":"U"},{"ean":"4","id":"3","title":"U"}])"},
      {reply(304),
       "rejected: error decoding response body: EOF while parsing a value at line 1 "
       "column 0: EOF while parsing a value at line 1 column 0"},
      {reply(200, R"({"error":"x"})"),
       "rejected: error decoding response body: invalid type: map, expected a sequence at line 1 "
       "column 0: invalid type: map, expected a sequence at line 1 column 0"},
      {reply(200, R"([{"id":"1","ean":"2"}])"),
       "rejected: error decoding response body: missing field `title` at line 1 column 21: missing "
       "field `title` at line 1 column 21"},
      {reply(500), R"({"error":"Internal server error."})"},
      {reply(403),
       "rejected: HTTP status client error (403 Forbidden) for url (" + url(kProductsPath) + ")"},
      {reply(404),
       "rejected: HTTP status client error (404 Not Found) for url (" + url(kProductsPath) + ")"},
  };
  for (const auto& [answer, text] : cases) {
    answer_with(answer);
    EXPECT_EQ(outcome(products()), text);
  }
}

TEST_F(ShopTest, BasketAnswerIsPassedOnAsItIs) {
  store_token("T1");
  // The basket answer may be any JSON value and is written back compact with sorted keys; 201
  // counts as success and 599 as the server error.
  const std::pair<ScriptedReply, std::string> cases[] = {
      {reply(200, "null"), "null"},
      {reply(200, " 7\n"), "7"},
      {reply(200, R"({"error":"out of stock","basket":[]})"),
       R"({"basket":[],"error":"out of stock"})"},
      {reply(201, R"(["ok"])"), R"(["ok"])"},
      {reply(200, ""),
       "rejected: error decoding response body: EOF while parsing a value at line "
       "1 column 0: EOF while parsing a value at line 1 column 0"},
      {reply(200, "[1,]"),
       "rejected: error decoding response body: trailing comma at line 1 "
       "column 4: trailing comma at line 1 column 4"},
      {reply(599, "{}"), R"({"error":"Internal server error."})"},
      {reply(400),
       "rejected: HTTP status client error (400 Bad Request) for url (" + url(kBasketPath) + ")"},
  };
  for (const auto& [answer, text] : cases) {
    answer_with(answer);
    EXPECT_EQ(outcome(basket()), text);
  }
}

TEST_F(ShopTest, ServerFailureDoesNotWaitForTheBody) {
  // The body would outlast the client's limit; reading it would end in a time-out.
  auto client = testing::make_client(3s);
  Shop slow_shop{*client, access_token_, base_url_};
  store_token("T1");
  // 100 bytes with a 60-second pause between chunks, far past the 3-second limit.
  ScriptedReply failing = reply(503, std::string(100, 'x'));
  failing.body_chunk_pause = 60s;
  answer_with(failing);
  // The status alone decides: the command answers with the server error without reading the body.
  EXPECT_EQ(outcome(run(fetch_products(slow_shop, {}, "S1", "de"))),
            R"({"error":"Internal server error."})");
  // Login likewise does not wait for a failing answer's body.
  EXPECT_EQ(outcome(run(login(slow_shop, memory_, "u", "p", true))),
            R"({"error":"Internal server error."})");
}

TEST_F(ShopTest, TimeOutsRejectWithTheCauseTwice) {
  auto client = testing::make_client(1s);
  Shop slow_shop{*client, access_token_, base_url_};
  store_token("T1");
  ScriptedReply late_head = reply(200, "[]");
  // The head comes 30 seconds late, past the 1-second limit, so sending fails and the text names
  // the URL.
  late_head.delay_before_head = 30s;
  answer_with(late_head);
  EXPECT_EQ(outcome(run(fetch_products(slow_shop, {}, "S1", "de"))),
            "rejected: error sending request for url (" + url(kProductsPath) +
                "): operation timed out: operation timed out");
  ScriptedReply slow_body = reply(200, R"({"two_factor_active":true,"user_id":"1"})", kSid);
  // The head arrives in time, so the login gets as far as reading its body, and that time-out
  // names no URL.
  slow_body.body_chunk_pause = 30s;
  answer_with(slow_body);
  EXPECT_EQ(outcome(run(login(slow_shop, memory_, "u", "p", true))),
            "rejected: request or response body error: operation timed out: operation timed out");
  // The login failed before remembering anything.
  EXPECT_TRUE(memory_.calls.empty());
}

TEST_F(ShopTest, BaseUrlIsTrimmedAndOtherwiseTakenAsItIs) {
  answer_with(reply(401));
  // Blanks around the base are trimmed, so the login reaches the server at its usual path.
  base_url_ = " \n" + server_.base_url() + "\t\r\n";
  EXPECT_EQ(outcome(log_in()), R"({"error":"The supplied credentials were invalid."})");
  // The trailing slash is kept, giving the target "//api/v1/login2fa/".
  base_url_ = server_.base_url() + "/";
  EXPECT_EQ(outcome(second_factor()), R"({"error":"The 2FA code is invalid."})");
  const std::vector<ReceivedRequest> received = server_.requests();
  ASSERT_EQ(received.size(), 2U);
  EXPECT_EQ(received[0].target, "/api/v1/login/");
  EXPECT_EQ(received[1].target, "//api/v1/login2fa/");

  // A base without a scheme cannot become a URL, so every command is refused while its request is
  // built; the token is stored so the session commands get past the token step to this one.
  base_url_ = "shop.velmora.example";
  store_token("T1");
  const std::string refused =
      "rejected: builder error: relative URL without a base: relative URL without a base";
  EXPECT_EQ(outcome(log_in()), refused);
  EXPECT_EQ(outcome(second_factor()), refused);
  EXPECT_EQ(outcome(products()), refused);
  EXPECT_EQ(outcome(basket()), refused);
  // Still only the two requests from above: nothing more was sent.
  EXPECT_EQ(server_.requests().size(), 2U);
  // No login reached the memory step.
  EXPECT_TRUE(memory_.calls.empty());
}

}  // namespace
}  // namespace velmora::http
