/*
 * Tests the command dispatcher and the helpers it relies on, all driven through ReplyRecorder
 * invocations against a SharedState. The tests cover how command names are matched and how a
 * missing shared piece is named, both by check_command_state and on dispatch. They also check how
 * replies print in failure messages and the exact rejection texts Arguments gives for each wrong
 * JSON type. Finally they cover how a language and a locale name are derived from locale
 * environment variables given through a lookup function.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include "app/arguments.h"
#include "app/command_state.h"
#include "app/locale.h"
#include "command_pieces.h"
#include "json/reader.h"
#include "reply_recorder.h"

namespace velmora::app {
namespace {

using testing::rejected;
using testing::ReplyRecorder;

// Counts replies right after dispatch_command returns and takes recorder.reply() rather than
// waiting, so it suits commands that have replied by then; a missing reply becomes a default
// Reply.
contract::Reply dispatch(contract::SharedState& shared, std::string command,
                         json::Value arguments = {}) {
  ReplyRecorder recorder;
  dispatch_command(recorder.invocation(shared, std::move(command), std::move(arguments)));
  EXPECT_EQ(recorder.replies(), 1);
  const auto reply = recorder.reply();
  return reply ? *reply : contract::Reply{};
}

TEST(DispatcherTest, UnknownNamesAreRejectedAsSent) {
  contract::SharedState shared;
  // Matching is exact: case, trailing whitespace, a hyphen for an underscore and the empty name
  // all miss. With nothing registered, the not-found rejection still quotes the name as sent.
  for (const char* name : {"Login", "login ", "get_time_drifT", "", "scanner_commands",
                           "current_locale\n", "open-scanner"}) {
    EXPECT_EQ(dispatch(shared, name), rejected("command " + std::string(name) + " not found"))
        << name;
  }
}

TEST(DispatcherTest, CurrentLocaleIgnoresWhateverArgumentsCome) {
  contract::SharedState shared;
  testing::register_pieces(shared, {});
  const contract::Reply reference = dispatch(shared, "current_locale");
  ASSERT_TRUE(reference.resolved);
  // Nulls, arrays, numbers and objects with unrelated keys must all give the same reply as no
  // arguments.
  for (const char* arguments : {"null", "{}", "[1,2]", "7", "{\"state\":1,\"info\":{}}"}) {
    EXPECT_EQ(dispatch(shared, "current_locale", *json::parse(arguments)), reference) << arguments;
  }
}

// Each of the six pieces is left out in turn; both the check and a dispatched known command must
// name exactly the missing one.
TEST(CommandStateTest, APieceThatStartUpLeftOutIsNamed) {
  const std::string names[] = {"ApplicationState", "AppPackageInfo", "ShopSettings",
                               "SerialLibrary",    "SecretStore",    "Executor"};
  for (std::size_t left_out = 0; left_out < std::size(names); ++left_out) {
    contract::SharedState shared;
    testing::CommandPieces pieces;
    std::size_t index = 0;
    // add counts every call and skips the one whose position equals left_out; with left_out 2, for
    // example, ShopSettings is never registered.
    const auto add = [&](const auto& register_piece) {
      if (index++ != left_out) {
        register_piece();
      }
    };
    add([&] { shared.manage(std::move(pieces.state)); });
    add([&] { shared.emplace<contract::AppPackageInfo>(pieces.package_info); });
    add([&] { shared.emplace<ShopSettings>(pieces.shop); });
    add([&] { shared.manage(std::move(pieces.serial_ports)); });
    add([&] { shared.manage(std::move(pieces.secret_store)); });
    add([&] { shared.manage(std::move(pieces.executor)); });
    const std::string text = "the shared state " + names[left_out] + " was not registered";
    const Expected<void> checked = check_command_state(shared);
    ASSERT_FALSE(checked) << names[left_out];
    EXPECT_EQ(checked.error().rejection_text(), text);
    // Only a test can get this far without the start-up check: the call is refused, and a name
    // that matches no command is still told so.
    EXPECT_EQ(dispatch(shared, "current_locale"), rejected(text));
    EXPECT_EQ(dispatch(shared, "Login"), rejected("command Login not found"));
  }
  // With all six pieces registered, the check passes.
  contract::SharedState shared;
  testing::register_pieces(shared, {});
  EXPECT_TRUE(check_command_state(shared));
}

TEST(ReplyChannelTest, UnansweredInvocationIsVisible) {
  contract::SharedState shared;
  ReplyRecorder recorder;
  { contract::Invocation dropped = recorder.invocation(shared, "current_locale"); }
  EXPECT_TRUE(recorder.abandoned());
  EXPECT_EQ(recorder.replies(), 0);
}

// A failing comparison of replies shows them as a person reads them, not as bytes.
TEST(ReplyChannelTest, AReplyPrintsAsItsOutcomeAndJsonText) {
  // Object keys print sorted, so "b" given first prints after "a".
  EXPECT_EQ(
      ::testing::PrintToString(contract::Reply{true, *json::parse(R"({"b":[1,"x"],"a":null})")}),
      R"(resolved {"a":null,"b":[1,"x"]})");
  EXPECT_EQ(::testing::PrintToString(rejected("command Login not found")),
            R"(rejected "command Login not found")");
  // A reply inside an optional prints wrapped in parentheses.
  EXPECT_EQ(::testing::PrintToString(std::optional<contract::Reply>(rejected("x"))),
            R"((rejected "x"))");
}

struct ArgumentCase {
  std::string arguments;
  std::string reason;  // empty: reads
};

// Gives the empty string when the "command" text reads, else the rejection text.
std::string text_reason(const std::string& arguments) {
  const json::Value value = *json::parse(arguments);
  const auto result = Arguments("scanner_command", value).text("command");
  return result ? "" : result.error();
}

TEST(ArgumentsTest, TextReasons) {
  // Non-object arguments and a key that differs only in case all read as the missing key, while an
  // empty string is accepted as text.
  const ArgumentCase cases[] = {
      {"{\"command\":\"interrogate\"}", ""},
      {"{\"command\":\"\"}", ""},
      {"{}", "command scanner_command missing required key command"},
      {"null", "command scanner_command missing required key command"},
      {"[\"command\"]", "command scanner_command missing required key command"},
      {"{\"Command\":\"x\"}", "command scanner_command missing required key command"},
      {"{\"command\":7}", "invalid type: integer `7`, expected a string"},
      {"{\"command\":-7}", "invalid type: integer `-7`, expected a string"},
      {"{\"command\":1.5}", "invalid type: floating point `1.5`, expected a string"},
      {"{\"command\":null}", "invalid type: null, expected a string"},
      {"{\"command\":true}", "invalid type: boolean `true`, expected a string"},
      {"{\"command\":[]}", "invalid type: sequence, expected a string"},
      {"{\"command\":{}}", "invalid type: map, expected a string"},
  };
  for (const ArgumentCase& c : cases) {
    EXPECT_EQ(text_reason(c.arguments), c.reason) << c.arguments;
  }
}

TEST(ArgumentsTest, OtherKinds) {
  const json::Value value = *json::parse(
      "{\"flag\":1,\"nothing\":null,\"codes\":123,\"mixed\":[\"a\",123],\"ok\":[\"a\",\"\"],"
      "\"word\":\"tab\\there\"}");
  const Arguments arguments("fetch_products", value);
  // Each type error names the JSON kind and, for scalars, its value as written.
  EXPECT_EQ(arguments.boolean("flag").error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(arguments.boolean("nothing").error(), "invalid type: null, expected a boolean");
  EXPECT_EQ(arguments.text_list("codes").error(),
            "invalid type: integer `123`, expected a sequence");
  EXPECT_EQ(arguments.text_list("mixed").error(), "invalid type: integer `123`, expected a string");
  EXPECT_EQ(*arguments.text_list("ok"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(arguments.borrowed_text("flag").error(),
            "invalid type: integer `1`, expected a borrowed string");
  // A string value is quoted and its tab is shown escaped as \t.
  EXPECT_EQ(arguments.boolean("word").error(),
            "invalid type: string \"tab\\there\", expected a boolean");
  EXPECT_EQ(arguments.basket_items("codes").error(),
            "invalid type: integer `123`, expected a sequence");
  EXPECT_EQ(invalid_args_text("eanNumbers", "fetch_products", "r"),
            "invalid args `eanNumbers` for command `fetch_products`: r");
}

// An environment variable absent from the map reads as unset; the transparent comparator lets find
// take the string_view name directly.
std::optional<std::string> locale_of(std::map<std::string, std::string, std::less<>> environment) {
  return current_locale([&](std::string_view name) -> std::optional<std::string> {
    const auto it = environment.find(name);
    return it == environment.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
}

TEST(LocaleTest, LanguageOfTheFirstSetVariable) {
  using Env = std::map<std::string, std::string, std::less<>>;
  // The variables are tried in the order LC_ALL, LC_MESSAGES, LANG, and an empty value is skipped.
  // A "C" in an earlier variable, however, yields no language rather than falling through to LANG.
  // The language is the part before any "_", "." or "@".
  const std::pair<Env, std::optional<std::string>> cases[] = {
      {{{"LANG", "de_CH.UTF-8"}}, "de"},
      {{{"LANG", "de_CH.UTF-8@euro"}}, "de"},
      {{{"LANG", "en_US"}}, "en"},
      {{{"LANG", "sr_RS@latin"}}, "sr"},
      // A modifier or a codeset right after the language.
      {{{"LANG", "de@euro"}}, "de"},
      {{{"LANG", "de.UTF-8"}}, "de"},
      {{{"LC_ALL", "de@euro"}, {"LANG", "en_US"}}, "de"},
      {{{"LANG", "C@x"}}, std::nullopt},
      {{{"LANG", "en"}}, "en"},
      {{{"LANG", "C"}}, std::nullopt},
      {{{"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LANG", "POSIX"}}, std::nullopt},
      {{}, std::nullopt},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "de_DE"}}, "fr"},
      {{{"LC_ALL", "de_AT"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "en_US"}}, "de"},
      {{{"LC_ALL", "C"}, {"LANG", "de_DE"}}, std::nullopt},
  };
  for (const auto& [environment, language] : cases) {
    EXPECT_EQ(locale_of(environment), language);
  }
  // The same lookup is answered for every variable name. The locale name keeps the territory
  // joined with a hyphen, "de_CH" becoming "de-CH", and drops the codeset and modifier; a value
  // with no language gives nothing.
  const std::pair<std::string, std::optional<std::string>> names[] = {
      {"de_CH.UTF-8@euro", "de-CH"}, {"de@euro", "de"},
      {"sr_RS@latin", "sr-RS"},      {"de.UTF-8", "de"},
      {"@euro", std::nullopt},       {"POSIX@x", std::nullopt},
  };
  for (const auto& named : names) {
    EXPECT_EQ(user_locale_name([&named](std::string_view) { return named.first; }), named.second)
        << named.first;
  }
}

}  // namespace
}  // namespace velmora::app
