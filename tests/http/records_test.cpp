/*
 * Checks the record readers for login, second-factor, product and basket answers against tables of
 * JSON texts, each paired with the record expected or with the exact error text. A record is
 * accepted as an object with its members in any order and unknown members skipped, or as an array
 * giving the fields in order. Duplicate fields, wrong types, wrong lengths and text after the
 * value are refused. Errors from raw text carry a line and column; basket items are read from an
 * already parsed value, so their errors carry none.
 */
#include "http/records.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/string_descriptions.h"
#include "json/writer.h"

namespace velmora::http {
namespace {

// Only one of record and error is meaningful: a present record means the body must read as it, an
// empty one means reading must fail with exactly error.
struct LoginCase {
  std::string body;
  std::optional<LoginResponse> record;
  std::string error;  // with its position
};

TEST(LoginResponseTest, ReadsStrictly) {
  const LoginCase cases[] = {
      {"{\"two_factor_active\":true}", LoginResponse{true, {}, {}}, ""},
      {"{\"two_factor_active\":false,\"access_token\":null}", LoginResponse{false, {}, {}}, ""},
      {"{\"access_token\":\"t\",\"two_factor_active\":false,\"user_id\":\"7\"}",
       LoginResponse{false, "t", "7"}, ""},
      {"[true,null,\"42\"]", LoginResponse{true, {}, "42"}, ""},
      {"{\"two_factor_active\":true}\n", LoginResponse{true, {}, {}}, ""},
      {" \t\r\n{\"two_factor_active\":true} ", LoginResponse{true, {}, {}}, ""},
      {"{\"x\":1,\"two_factor_active\":true,\"x\":[{}]}", LoginResponse{true, {}, {}}, ""},
      {"{\"two\\u005ffactor_active\":true}", LoginResponse{true, {}, {}}, ""},
      {"{\"two_factor_active\":true,\"access_token\":\"\"}", LoginResponse{true, "", {}}, ""},
      {"[true]",
       {},
       "invalid length 1, expected struct LoginResponse with 3 elements at line 1 column 6"},
      {"{\"user_id\":\"7\"}", {}, "missing field `two_factor_active` at line 1 column 15"},
      {"{\"two_factor_active\":1}",
       {},
       "invalid type: integer `1`, expected a boolean at line 1 column 22"},
      {"{\"two_factor_active\":true,\"two_factor_active\":false}",
       {},
       "duplicate field `two_factor_active` at line 1 column 45"},
      {"{\"access_token\":null,\"two_factor_active\":true,\"access_token\":\"a\"}",
       {},
       "duplicate field `access_token` at line 1 column 60"},
      {"{\"two_factor_active\":true} x", {}, "trailing characters at line 1 column 28"},
      {"", {}, "EOF while parsing a value at line 1 column 0"},
      {"\"text\"",
       {},
       "invalid type: string \"text\", expected struct LoginResponse at line 1 column 6"},
      {"null", {}, "invalid type: null, expected struct LoginResponse at line 1 column 4"},
      {"{\"two_factor_active\":true,\"access_token\":5}",
       {},
       "invalid type: integer `5`, expected a string at line 1 column 42"},
      {"{\"two_factor_active\":null}",
       {},
       "invalid type: null, expected a boolean at line 1 column 25"},
      {"{\"two_factor_active\":true,\"x\":[1,]}", {}, "expected value at line 1 column 34"},
      {"[true,null,\"42\",1]", {}, "trailing characters at line 1 column 17"},
      {"[true,null,\"42\",]", {}, "trailing comma at line 1 column 17"},
      {"[true,null,\"42\"", {}, "EOF while parsing a list at line 1 column 15"},
      {"[true,null,\"42\",", {}, "trailing characters at line 1 column 16"},
      {"{\"two_factor_active\":true,\"x\":\"\xff\"}",
       {},
       "invalid unicode code point at line 1 column 33"},
      {"\xEF\xBB\xBF{\"two_factor_active\":true}", {}, "expected value at line 1 column 1"},
  };
  for (const LoginCase& c : cases) {
    // The reader takes raw text, so blanks around the value are allowed but anything else after it
    // is refused.
    const auto result = deserialize_login_response(c.body);
    if (c.record) {
      // ASSERT ends the whole test at the first case that unexpectedly fails, and streaming the
      // body names which case it was.
      ASSERT_TRUE(result.has_value()) << c.body << ": " << result.error().text();
      EXPECT_EQ(*result, *c.record) << c.body;
    } else {
      ASSERT_FALSE(result.has_value()) << c.body;
      EXPECT_EQ(result.error().text(), c.error) << c.body;
    }
  }
}

TEST(LoginResponseTest, AStringForTheBooleanIsDescribed) {
  for (const json::testing::StringDescription& c : json::testing::kStringDescriptions) {
    // For a description whose JSON is "a", the body has 25 characters and the expected column is
    // 24.
    const std::string body = "{\"two_factor_active\":" + c.json + "}";
    const auto result = deserialize_login_response(body);
    ASSERT_FALSE(result.has_value()) << c.kind;
    // The column is that of the string's closing quotation mark.
    EXPECT_EQ(result.error().text(), "invalid type: " + c.description +
                                         ", expected a boolean at line 1 column " +
                                         std::to_string(body.size() - 1))
        << c.kind;
  }
}

TEST(LoginTwoFactorResponseTest, ReadsStrictly) {
  // Unknown members are skipped whatever their type, so the integer sid does not matter.
  EXPECT_EQ(
      deserialize_login_two_factor_response("{\"access_token\":\"abc\",\"sid\":1}")->access_token,
      "abc");
  // The array form has a single element, the token.
  EXPECT_EQ(deserialize_login_two_factor_response("[\"abc\"]")->access_token, "abc");
  // Unlike the login token, this token may not be null, and an empty array is refused by its
  // length.
  const std::pair<std::string, std::string> failures[] = {
      {"{\"access_token\":null}", "invalid type: null, expected a string at line 1 column 20"},
      {"{}", "missing field `access_token` at line 1 column 2"},
      {"[]",
       "invalid length 0, expected struct LoginTwoFactorResponse with 1 element at line 1 column "
       "2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[\"a\",\"b\"]", "trailing characters at line 1 column 6"},
  };
  for (const auto& [body, message] : failures) {
    const auto result = deserialize_login_two_factor_response(body);
    ASSERT_FALSE(result.has_value()) << body;
    EXPECT_EQ(result.error().text(), message) << body;
  }
}

TEST(ProductsTest, ReadsSequenceOfProducts) {
  // The unknown price member is skipped and members may come in any order; the array form gives
  // id, ean and title in that order.
  const auto products = deserialize_products(
      "[{\"title\":\"T\",\"price\":2,\"id\":\"1\",\"ean\":\"2\"},[\"3\",\"4\",\"5\"],"
      "{\"id\":\"1\",\"ean\":\"2\",\"title\":\"T\"}]");
  ASSERT_TRUE(products.has_value()) << products.error().text();
  ASSERT_EQ(products->size(), 3U);
  EXPECT_EQ((*products)[0], (Product{"1", "2", "T"}));
  EXPECT_EQ((*products)[1], (Product{"3", "4", "5"}));
  // Writing puts the keys in sorted order.
  EXPECT_EQ(json::write(serialize_product((*products)[0])),
            "{\"ean\":\"2\",\"id\":\"1\",\"title\":\"T\"}");
  EXPECT_TRUE(deserialize_products("[]")->empty());
  EXPECT_TRUE(deserialize_products(" [ ] \n")->empty());

  // Errors name the first problem in reading order: in "[{}] x" the missing id at column 3 is
  // reported, not the trailing text. A top-level object is refused at column 0, before any of it
  // is read.
  const std::pair<std::string, std::string> failures[] = {
      {"{\"error\":\"x\"}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[{\"id\":\"1\",\"ean\":\"2\"}]", "missing field `title` at line 1 column 21"},
      {"[[\"1\",\"2\"]]",
       "invalid length 2, expected struct Product with 3 elements at line 1 column 10"},
      {"[[\"1\",\"2\",\"3\",\"4\"]]", "trailing characters at line 1 column 15"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1]", "invalid type: integer `1`, expected struct Product at line 1 column 2"},
      {"[{}] x", "missing field `id` at line 1 column 3"},
      {"[{\"id\":\"1\",\"ean\":\"2\",\"title\":\"3\"}] x",
       "trailing characters at line 1 column 36"},
      {"[{\"id\":\"1\",\"ean\":\"2\",\"title\":\"3\"},]", "trailing comma at line 1 column 35"},
      {"\"x\"", "invalid type: string \"x\", expected a sequence at line 1 column 3"},
      {"[{\"id\":\"1\",\"ean\":\"2\",\"title\":[]}]",
       "invalid type: sequence, expected a string at line 1 column 29"},
      {"[{\"id\":1.5}]",
       "invalid type: floating point `1.5`, expected a string at line 1 column 10"},
  };
  for (const auto& [body, message] : failures) {
    const auto result = deserialize_products(body);
    ASSERT_FALSE(result.has_value()) << body;
    EXPECT_EQ(result.error().text(), message) << body;
  }
}

TEST(ProductsTest, NestingLimitAppliesToRecords) {
  // The unknown member x holds 200 nested arrays.
  const std::string deep =
      "[{\"id\":\"1\",\"ean\":\"2\",\"title\":\"3\",\"x\":" + std::string(200, '[') +
      std::string(200, ']') + "}]";
  // Skipped members are checked without recursion, so any depth reads.
  EXPECT_TRUE(deserialize_products(deep).has_value());
}

// Parses first and hands the reader the parsed array, so basket errors carry no position; EXPECT
// is used because ASSERT needs a function returning void.
Expected<std::vector<BasketItem>, std::string> basket(std::string_view text) {
  const auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return deserialize_basket_items(value->as_array());
}

TEST(BasketItemTest, ReadsFromParsedValue) {
  for (const char* line : {"{\"id\":\"A1\",\"amount\":3}", "[\"A1\",3]",
                           "{\"note\":\"x\",\"amount\":3,\"id\":\"A1\"}"}) {
    const auto items = basket("[" + std::string(line) + "]");
    ASSERT_TRUE(items.has_value()) << line << ": " << items.error();
    ASSERT_EQ(items->size(), 1U);
    EXPECT_EQ(json::write(serialize_basket_item(items->front())), "{\"amount\":3,\"id\":\"A1\"}");
  }
  // 4294967295 is the largest value a u32 holds and is accepted; one more is refused by the first
  // failure case.
  EXPECT_EQ(basket("[[\"a\",0],[\"b\",4294967295]]")->at(1).amount, 4294967295U);
  EXPECT_TRUE(basket("[]")->empty());

  // Integers outside the u32 range are invalid values and non-integers invalid types. A number
  // written with an exponent counts as floating point even when whole, and 18446744073709551616,
  // one past the largest unsigned 64-bit integer, is read as floating point too. An array longer
  // than two is refused by its length.
  const std::pair<std::string, std::string> failures[] = {
      {"[[\"A1\",4294967296]]", "invalid value: integer `4294967296`, expected u32"},
      {"[[\"A1\",-1]]", "invalid value: integer `-1`, expected u32"},
      {"[[\"A1\",1.5]]", "invalid type: floating point `1.5`, expected u32"},
      {"[[\"A1\",1e3]]", "invalid type: floating point `1000`, expected u32"},
      {"[[\"A1\",18446744073709551616]]",
       "invalid type: floating point `18446744073709552000`, expected u32"},
      {"[[\"A1\",true]]", "invalid type: boolean `true`, expected u32"},
      {"[[\"A1\",\"3\"]]", "invalid type: string \"3\", expected u32"},
      {"[[\"A1\",null]]", "invalid type: null, expected u32"},
      {"[{\"id\":5,\"amount\":-1}]", "invalid value: integer `-1`, expected u32"},
      {"[{\"amount\":1}]", "missing field `id`"},
      {"[{}]", "missing field `id`"},
      {"[{\"id\":\"A1\"}]", "missing field `amount`"},
      {"[{\"id\":5,\"amount\":1}]", "invalid type: integer `5`, expected a string"},
      {"[[]]", "invalid length 0, expected struct BasketItem with 2 elements"},
      {"[[\"A1\"]]", "invalid length 1, expected struct BasketItem with 2 elements"},
      {"[[\"A1\",3,4]]", "invalid length 3, expected fewer elements in array"},
      {"[[5,3]]", "invalid type: integer `5`, expected a string"},
      {"[null]", "invalid type: null, expected struct BasketItem"},
      {"[7]", "invalid type: integer `7`, expected struct BasketItem"},
      {"[[\"A1\",1],\"x\"]", "invalid type: string \"x\", expected struct BasketItem"},
  };
  for (const auto& [text, message] : failures) {
    const auto items = basket(text);
    ASSERT_FALSE(items.has_value()) << text;
    // Error texts are compared whole.
    EXPECT_EQ(items.error(), message) << text;
  }
}

}  // namespace
}  // namespace velmora::http
