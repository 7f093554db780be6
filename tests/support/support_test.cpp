/*
 * Unit tests for the support library. They check how Error chains its causes into text, and that
 * the and_then, transform and or_else chains of Expected run their step only on the matching
 * branch. They also check that PoisonMutex poisons only on an exception raised while a guard is
 * held, and they cover UTF-8 and UTF-16 conversion, trimming, lowercase hex, and semantic version
 * ordering and parsing. Each chain step counts its calls, so a step that should be skipped shows
 * up as a nonzero count.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "support/error.h"
#include "support/expected.h"
#include "support/poison_mutex.h"
#include "support/semver.h"
#include "support/text.h"

using namespace std::string_literals;

namespace velmora {
namespace {

TEST(ErrorTest, RejectionTextFollowsTheChain) {
  // With no causes, the rejection text is just the message.
  EXPECT_EQ(Error("plain").rejection_text(), "plain");
  const Error inner("operation timed out");
  const Error outer =
      Error::caused_by("error sending request for url (u): operation timed out", inner);
  EXPECT_EQ(outer.causes(), std::vector<std::string>{"operation timed out"});
  // Each cause is appended after ": " even when the message already ends with it, so the text
  // repeats.
  EXPECT_EQ(outer.rejection_text(),
            "error sending request for url (u): operation timed out: operation timed out");
  // The outer error's causes are the inner message followed by the inner causes, giving "a: b: c"
  // + ": b: c" + ": c".
  const Error three = Error::caused_by("a: b: c", Error("b: c", {"c"}));
  EXPECT_EQ(three.rejection_text(), "a: b: c: b: c: c");
}

// The result of a chain, error causes and all.
std::string shown(const Error& error) {
  // Renders kEarlier as "error earlier <- first cause <- second cause".
  std::string text = "error " + error.message();
  for (const std::string& cause : error.causes()) {
    text += " <- " + cause;
  }
  return text;
}
// A value renders as "value", "value N" or "value " followed by the string. An error is delegated
// to the Error overload, so the expected strings below show the whole cause chain.
template <class T>
std::string shown(const Expected<T>& result) {
  if (!result) {
    return shown(result.error());
  }
  if constexpr (std::is_void_v<T>) {
    return "value";
  } else if constexpr (std::is_same_v<T, int>) {
    return "value " + std::to_string(*result);
  } else {
    return "value " + *result;
  }
}

// Having exactly two causes is what makes the recovering or_else case render "value 2".
const Error kEarlier("earlier", {"first cause", "second cause"});

// The steps a chain may run; each counts its calls.
struct Steps {
  // Every step increments this counter, so a case that expects 0 proves its step never ran.
  int calls = 0;
  Expected<std::string> describe(int n) {
    ++calls;
    return std::to_string(n) + "!";
  }
  Expected<std::string> refuse() {
    ++calls;
    return fail("refused");
  }
  std::string show(int n) {
    ++calls;
    return std::to_string(n);
  }
  Expected<int> recover(const Error& error) {
    ++calls;
    // Recovers with the number of causes of the error it receives.
    return static_cast<int>(error.causes().size());
  }
  Expected<void> explain(const Error& error) {
    ++calls;
    // Wraps the received error, so its message and causes follow "explained" in the rendered
    // chain.
    return unexpected(Error::caused_by("explained", error));
  }
};

struct ChainCase {
  const char* name;
  std::function<std::string(Steps&)> run;
  std::string expected;
  int calls;
};

TEST(ExpectedTest, ChainsRunTheirStepOnlyWhereItApplies) {
  const Expected<int> value = 7;
  const Expected<int> error = unexpected(kEarlier);
  const Expected<void> done;
  const Expected<void> undone = unexpected(kEarlier);
  // The and_then steps return an Expected, while the transform steps return a plain value that
  // gets wrapped. In "transform to nothing" the step returns void, which yields a valueless
  // success rendered as "value".
  const ChainCase cases[] = {
      {"and_then on a value",
       [&](Steps& s) { return shown(value.and_then([&](int n) { return s.describe(n); })); },
       "value 7!", 1},
      {"and_then whose step fails",
       [&](Steps& s) { return shown(value.and_then([&](int) { return s.refuse(); })); },
       "error refused", 1},
      {"and_then on an error",
       [&](Steps& s) { return shown(error.and_then([&](int n) { return s.describe(n); })); },
       "error earlier <- first cause <- second cause", 0},
      {"transform on a value",
       [&](Steps& s) { return shown(value.transform([&](int n) { return s.show(n); })); },
       "value 7", 1},
      {"transform on an error",
       [&](Steps& s) { return shown(error.transform([&](int n) { return s.show(n); })); },
       "error earlier <- first cause <- second cause", 0},
      {"transform to nothing",
       [&](Steps& s) { return shown(value.transform([&](int n) { s.show(n); })); }, "value", 1},
      {"or_else on a value",
       [&](Steps& s) { return shown(value.or_else([&](const Error& e) { return s.recover(e); })); },
       "value 7", 0},
      {"or_else recovering",
       [&](Steps& s) { return shown(error.or_else([&](const Error& e) { return s.recover(e); })); },
       "value 2", 1},
      {"void and_then on success",
       [&](Steps& s) { return shown(done.and_then([&] { return s.describe(1); })); }, "value 1!",
       1},
      {"void and_then whose step fails",
       [&](Steps& s) { return shown(done.and_then([&] { return s.refuse(); })); }, "error refused",
       1},
      {"void and_then on an error",
       [&](Steps& s) { return shown(undone.and_then([&] { return s.describe(1); })); },
       "error earlier <- first cause <- second cause", 0},
      {"void transform on success",
       [&](Steps& s) { return shown(done.transform([&] { return s.show(2); })); }, "value 2", 1},
      {"void transform on an error",
       [&](Steps& s) { return shown(undone.transform([&] { return s.show(2); })); },
       "error earlier <- first cause <- second cause", 0},
      {"void or_else on success",
       [&](Steps& s) { return shown(done.or_else([&](const Error& e) { return s.explain(e); })); },
       "value", 0},
      {"void or_else on an error",
       [&](Steps& s) {
         return shown(undone.or_else([&](const Error& e) { return s.explain(e); }));
       },
       "error explained <- earlier <- first cause <- second cause", 1},
  };
  for (const ChainCase& c : cases) {
    // A fresh Steps per case keeps each call count to that case alone.
    Steps steps;
    EXPECT_EQ(c.run(steps), c.expected) << c.name;
    EXPECT_EQ(steps.calls, c.calls) << c.name;
  }
}

TEST(ExpectedTest, RvalueChainsMoveTheValueAndTheErrorOn) {
  // A unique_ptr cannot be copied, so this compiles only if the rvalue and_then moves the value
  // into the step.
  Expected<std::unique_ptr<int>> owned = std::make_unique<int>(5);
  const Expected<int> read =
      std::move(owned).and_then([](std::unique_ptr<int> p) -> Expected<int> { return *p; });
  EXPECT_EQ(*read, 5);

  // The error type here is a string, and the error is moved into or_else, which returns an
  // Expected with the default Error type.
  Expected<std::unique_ptr<int>, std::string> missing = unexpected("no value"s);
  Expected<std::unique_ptr<int>> explained =
      std::move(missing).or_else([](std::string text) -> Expected<std::unique_ptr<int>> {
        return fail("explained: " + text);
      });
  // Transforming to a string gives shown something printable, since a unique_ptr is not.
  EXPECT_EQ(shown(explained.transform([](const std::unique_ptr<int>&) { return ""s; })),
            "error explained: no value");

  Expected<std::string, std::string> kept = unexpected("kept"s);
  // The step is skipped; the value type changes to size_t while the string error is passed through
  // unchanged.
  const Expected<std::size_t, std::string> length =
      std::move(kept).transform([](std::string text) { return text.size(); });
  EXPECT_EQ(length.error(), "kept");
}

TEST(PoisonMutexTest, NormalHolderLeavesItUsable) {
  PoisonMutex<int> mutex(1);
  {
    // lock returns an optional-like result: the first * opens it, the second reaches the protected
    // int.
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    **guard = 2;
  }
  auto again = mutex.lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, 2);
  EXPECT_FALSE(mutex.is_poisoned());
}

TEST(PoisonMutexTest, ThrowingHolderPoisonsForGood) {
  PoisonMutex<int> mutex(1);
  // The guard is still alive when the exception leaves the block, which is what poisons the mutex.
  EXPECT_THROW(
      {
        auto guard = mutex.lock();
        **guard = 5;
        throw std::runtime_error("failure inside the critical section");
      },
      std::runtime_error);
  EXPECT_TRUE(mutex.is_poisoned());
  // A poisoned mutex hands out no guard, and every later lock is refused as well.
  EXPECT_FALSE(mutex.lock().has_value());
  EXPECT_FALSE(mutex.lock().has_value());  // never cleared
}

TEST(PoisonMutexTest, GuardTakenWhileUnwindingDoesNotPoison) {
  PoisonMutex<int> mutex(0);
  // The destructor takes and releases a guard while an exception is already propagating. That
  // exception did not start inside the critical section, so it must not poison the mutex.
  struct LocksInDestructor {
    PoisonMutex<int>& mutex;
    ~LocksInDestructor() {
      auto guard = mutex.lock();
      **guard = 1;
    }
  };
  try {
    LocksInDestructor locker{mutex};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.is_poisoned());
}

TEST(PoisonMutexTest, IsExclusive) {
  PoisonMutex<int> mutex(0);
  std::vector<std::thread> threads;
  // Four threads each add 10000, so any lost update shows as a total below 40000.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        auto guard = mutex.lock();
        **guard += 1;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(**mutex.lock(), 40000);
}

std::string lossy(std::string_view bytes) {
  return decode_utf8_lossy(bytes);
}

TEST(TextTest, LossyDecodingReplacesMaximalSubparts) {
  // The s suffix keeps the embedded NUL bytes in the input, and the NULs pass through unchanged.
  // Each invalid byte becomes the three-byte replacement character.
  EXPECT_EQ(lossy("V1.0\xFF\0\0\0"s), "V1.0\xEF\xBF\xBD\0\0\0"s);
  // A truncated sequence that was well-formed so far counts as one maximal subpart, so it gets one
  // replacement.
  EXPECT_EQ(lossy("1.02\xE2\x82  "), "1.02\xEF\xBF\xBD  ");
  // Each ill-formed byte of a surrogate encoding is its own subpart.
  EXPECT_EQ(lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
  // This lead byte can never start a valid sequence, so each of the two bytes is replaced
  // separately.
  EXPECT_EQ(lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy("a\xC3\xA4\xF0\x9F\x98\x80"), "a\xC3\xA4\xF0\x9F\x98\x80");
}

TEST(TextTest, Validation) {
  EXPECT_TRUE(is_valid_utf8(""));
  // Without the s suffix, the literal would stop at the NUL and test only the empty string.
  EXPECT_TRUE(is_valid_utf8("\0"s));
  EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));
  // This is the first four-byte sequence past the highest valid code point, while the case above
  // is exactly the highest.
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_FALSE(is_valid_utf8("\x80"));
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
}

TEST(TextTest, Utf16RoundTripAndUnpairedSurrogates) {
  const std::string text = "a\xC3\xA4\xF0\x9F\x98\x80";
  const std::u16string units = utf8_to_utf16(text);
  EXPECT_EQ(units, u"a\u00e4\U0001F600");
  EXPECT_EQ(utf16_to_utf8(units), text);
  // A lone surrogate of either kind has no UTF-8 form, so the result is nullopt. An empty input
  // instead gives "".
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t{0xD800})), std::nullopt);
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t{0xDC00})), std::nullopt);
  EXPECT_EQ(utf16_to_utf8(u""), "");
}

TEST(TextTest, TrimTakesTheGivenBlanksFromBothEnds) {
  // kSpaceAndTab leaves \r and \n, as the fifth case shows. The blanks inside the text are never
  // removed.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {" \tv  w \t ", kSpaceAndTab, "v  w"},
      {"v", kSpaceAndTab, "v"},
      {" \t ", kSpaceAndTab, ""},
      {"", kSpaceAndTab, ""},
      {"\r\nv\n", kSpaceAndTab, "\r\nv\n"},
      {"\v\f\r\n 0x065a\n", kAsciiWhiteSpace, "0x065a"},
  };
  for (const auto& [text, blanks, trimmed] : cases) {
    EXPECT_EQ(trim(text, blanks), trimmed) << text;
  }
}

TEST(TextTest, TrimUnicodeWhiteSpaceStopsAtTheFirstOtherCharacterOnEachSide) {
  // Trimming runs from each end separately, so bytes that are not well-formed on one side do not
  // stop the trimming on the other.
  const std::pair<std::string, std::string> cases[] = {
      {"\t\r\n\xC2\xA0\xE3\x80\x80v\xE2\x80\xA8\xC2\x85", "v"},
      {"\xE2\x80\x8A v \xE2\x80\xAF", "v"},
      {"\xC2\xA0", ""},
      {"", ""},
      // U+200B is no white space; nor is a character that merely ends in a white space's byte.
      {"\xE2\x80\x8Bv", "\xE2\x80\x8Bv"},
      {"v\xC3\xA0", "v\xC3\xA0"},
      // Bytes that are not well-formed stop the trimming on their side only.
      {" \xFF v \xFF ", "\xFF v \xFF"},
      {"\xA0 v", "\xA0 v"},
      {"v \xC2", "v \xC2"},
      {"\x80\x80\x80 ", "\x80\x80\x80"},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(trim_unicode_white_space(text), trimmed) << text;
  }
}

TEST(TextTest, HexIsLowercase) {
  const std::uint8_t bytes[] = {0x00, 0x11, 0xAB, 0xFF};
  // Each byte becomes two zero-padded lowercase digits, so 0x00 gives "00".
  EXPECT_EQ(hex_lower(bytes), "0011abff");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A parse failure is reported through EXPECT and replaced by a default version, so the test runs
// on and reports every case.
SemanticVersion v(std::string_view text) {
  auto parsed = SemanticVersion::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : SemanticVersion{};
}

TEST(SemanticVersionTest, PrecedenceFollowsTheOrderingExamples) {
  // Each is lower than the next.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "1.0.1-alpha",
                           "1.0.1",       "1.1.0",         "2.0.0",
                           "2.1.0",       "2.1.1",         "10.0.0"};
  // Only adjacent pairs are compared. Both < and > are checked so that the two operators agree.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(v(ordered[i]), v(ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(v(ordered[i + 1]), v(ordered[i]));
  }
  // Build metadata after '+' is ignored for equality, with or without a pre-release.
  EXPECT_EQ(v("1.0.0+build.5"), v("1.0.0"));
  EXPECT_EQ(v("1.0.0-rc.1+x"), v("1.0.0-rc.1"));
}

TEST(SemanticVersionTest, ParsesStrictly) {
  const SemanticVersion full = v("1.2.3-rc.1+build.7");
  EXPECT_EQ(full.major, 1U);
  // The pre-release and build parts are split at the dots into separate identifiers.
  EXPECT_EQ(full.pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(full.build, (std::vector<std::string>{"build", "7"}));
  EXPECT_EQ(full.to_string(), "1.2.3-rc.1+build.7");
  // Rejected inputs include missing or extra numbers, leading zeros in numeric fields, empty
  // identifiers, a "v" prefix, a non-numeric field and a character outside the identifier set.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+",
                          "1.0.0-a..b", "v1.0.0", "1.0.x", "1.0.0-a$"}) {
    EXPECT_FALSE(SemanticVersion::parse(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace velmora
