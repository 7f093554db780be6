/*
 * Checks minisign handling against files made by the real minisign tool. It covers strict base64
 * decoding, parsing of the four-line signature file and the two-line public key file, and verify.
 * Verify must accept both signature algorithms and refuse a wrong key, changed data, a changed
 * signature and a changed trusted comment. Bad inputs are made by editing one line, or one decoded
 * byte of a line, in a file the tool wrote. Each case therefore contains a single fault and checks
 * its exact rejection text.
 */
#include "update/signature.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "update/base64.h"
#include "update/helpers.h"

namespace velmora::update {
namespace {

using testing::base64;
using testing::MinisignKeys;

// The lines of a signature or key file, to change one of them.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    // When find returns npos, substr takes the rest and start jumps to the end. So "a\nb\n" and
    // "a\nb" both give a and b, while "a\n\n" gives a and an empty line.
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    // Each line gets a newline, the last one included, so join_lines(lines_of(t)) gives back t
    // whenever t ends in exactly one newline.
    text += line + "\n";
  }
  return text;
}

// The base64 line `line` with its decoded bytes changed by `change`.
std::string rewrite_line(const std::string& line, const std::function<void(std::string&)>& change) {
  // value() throws if the line is not strict base64, so rewrite_line only works on lines that
  // decode.
  std::string bytes = decode_base64(line).value();
  change(bytes);
  return base64(bytes);
}

std::string rejection(const Expected<void>& result) {
  // A success becomes "ok", so a case compares one string whether it passes or fails.
  return result ? "ok" : result.error().rejection_text();
}

TEST(Base64Test, DecodesStrictBase64Only) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // The decoder demands padding up to a multiple of four characters. It refuses any white space, a
  // trailing newline included, and the URL-safe alphabet. Empty text decodes to empty bytes.
  const std::vector<Case> cases = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"+/8=", "\xfb\xff"},
      {"YQ", std::nullopt},        // unpadded
      {"YQ=", std::nullopt},       // short padding
      {"Y===", std::nullopt},      // too much padding
      {"YQ==YWJj", std::nullopt},  // padding inside
      {"YW J", std::nullopt},      // white space
      {"YWJj\n", std::nullopt},
      {"-_8=", std::nullopt},  // URL-safe alphabet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
  }
}

class SignatureTest : public ::testing::Test {
 protected:
  // The explicit length keeps the embedded NUL and the 0xff byte that a C string would stop at: 18
  // characters up to the newline, then two bytes, then 9 more, 29 in all.
  const std::string data_ =
      std::string("the package bytes\n\x00\xff and more", 29) + std::string(1000, 'x');
  MinisignKeys keys_;
  // key_ is initialised from keys_. This works because keys_ is declared first and is therefore
  // constructed first.
  PublicKey key_ = parse_public_key(keys_.public_key_file()).value();

  Expected<void> check(const std::string& signature_file, std::string_view data) const {
    // and_then runs verify only when parsing succeeds, so check passes a parse failure through
    // unchanged.
    return parse_signature(signature_file).and_then([&](const Signature& signature) {
      return verify(key_, signature, data);
    });
  }
};

TEST_F(SignatureTest, AcceptsBothFormsOfTheRealTool) {
  const std::string prehashed = keys_.sign(data_);
  const std::string legacy = keys_.sign(data_, true);
  EXPECT_EQ(parse_signature(prehashed)->algorithm, SignatureAlgorithm::kPrehashed);
  EXPECT_EQ(parse_signature(legacy)->algorithm, SignatureAlgorithm::kLegacy);
  EXPECT_EQ(parse_signature(prehashed)->trusted_comment, "timestamp:1700000000\tfile:package.zip");
  EXPECT_EQ(rejection(check(prehashed, data_)), "ok");
  EXPECT_EQ(rejection(check(legacy, data_)), "ok");
  // The forms the program is configured and served with.
  EXPECT_EQ(keys_.public_key_setting().size(), 152U);
  const Expected<PublicKey> configured = decode_public_key(keys_.public_key_setting());
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->key, key_.key);
  // decode_signature takes the base64 of a whole signature file, and the result must verify with
  // the key decoded from the setting.
  EXPECT_EQ(rejection(verify(*configured, decode_signature(base64(prehashed)).value(), data_)),
            "ok");
  // An empty package signs and verifies like any other.
  EXPECT_EQ(rejection(check(keys_.sign(""), "")), "ok");
}

TEST_F(SignatureTest, AcceptsCarriageReturnsAndAMissingLastNewline) {
  std::string crlf;
  for (const std::string& line : lines_of(keys_.sign(data_))) {
    // Each line is re-ended with CR LF, so the parser must drop the carriage return before reading
    // a line.
    crlf += line + "\r\n";
  }
  EXPECT_EQ(rejection(check(crlf, data_)), "ok");
  std::string unterminated = keys_.sign(data_);
  // pop_back removes the final newline, leaving the last line unterminated.
  unterminated.pop_back();
  EXPECT_EQ(rejection(check(unterminated, data_)), "ok");
}

TEST_F(SignatureTest, RejectsWhatTheKeyDidNotSign) {
  const std::string signature = keys_.sign(data_);
  const MinisignKeys other;
  struct Case {
    std::string name;
    std::string signature;
    std::string data;
    std::string rejection;
  };
  std::vector<std::string> forged_comment = lines_of(signature);
  forged_comment[2] = "trusted comment: timestamp:1800000000\tfile:package.zip";
  std::vector<std::string> borrowed_id = lines_of(other.sign(data_));
  borrowed_id[1] = rewrite_line(borrowed_id[1], [&](std::string& bytes) {
    // Bytes 2 to 9 of the decoded line, which follow the two algorithm bytes, are the key id.
    // Writing ours there gets past the id check, so only the signature bytes can show that another
    // key signed.
    bytes.replace(2, 8, std::string(key_.key_id.begin(), key_.key_id.end()));
  });
  std::vector<std::string> flipped_signature = lines_of(signature);
  flipped_signature[1] = rewrite_line(flipped_signature[1], [](std::string& bytes) {
    // Byte 20 lies within the signature bytes, which start at byte 10, after the algorithm and the
    // key id.
    bytes[20] = static_cast<char>(bytes[20] ^ 1);
  });
  std::vector<std::string> relabelled = lines_of(signature);  // prehashed passed off as legacy
  // Changing the second algorithm byte makes the file claim the other algorithm, and verification
  // must then fail rather than pass.
  relabelled[1] = rewrite_line(relabelled[1], [](std::string& bytes) { bytes[1] = 'd'; });
  std::vector<std::string> flipped_global = lines_of(signature);
  flipped_global[3] = rewrite_line(
      flipped_global[3], [](std::string& bytes) { bytes[0] = static_cast<char>(bytes[0] ^ 0x80); });
  std::string tampered = data_;
  tampered[5] = static_cast<char>(tampered[5] ^ 1);

  // A key id that differs from ours is reported as another key. Every change to the data, the
  // signature bytes or the algorithm gives the package mismatch. Changing the trusted comment or
  // the global signature gives the trusted comment mismatch.
  const std::vector<Case> cases = {
      {"another key", other.sign(data_), data_, "the package was signed by another key"},
      {"another key with our key id", join_lines(borrowed_id), data_,
       "the package does not match its signature"},
      {"other data", keys_.sign("other data"), data_, "the package does not match its signature"},
      {"tampered data", signature, tampered, "the package does not match its signature"},
      {"tampered legacy data", keys_.sign(data_, true), tampered,
       "the package does not match its signature"},
      {"truncated data", signature, data_.substr(0, data_.size() / 2),
       "the package does not match its signature"},
      {"flipped signature", join_lines(flipped_signature), data_,
       "the package does not match its signature"},
      {"prehashed relabelled legacy", join_lines(relabelled), data_,
       "the package does not match its signature"},
      {"forged trusted comment", join_lines(forged_comment), data_,
       "the trusted comment does not match its signature"},
      {"flipped global signature", join_lines(flipped_global), data_,
       "the trusted comment does not match its signature"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rejection(check(c.signature, c.data)), c.rejection) << c.name;
  }
}

TEST_F(SignatureTest, RejectsMalformedSignatureFiles) {
  const std::vector<std::string> good = lines_of(keys_.sign(data_));
  // Replaces one line of the tool's signature file, so only that line is at fault.
  const auto with_line = [&](std::size_t index, std::string line) {
    std::vector<std::string> lines = good;
    lines[index] = std::move(line);
    return join_lines(lines);
  };
  // Decodes line index, lets change edit its bytes, and re-encodes it, so the base64 stays valid
  // while the content is wrong.
  const auto with_bytes = [&](std::size_t index, const std::function<void(std::string&)>& change) {
    return with_line(index, rewrite_line(good[index], change));
  };
  struct Case {
    std::string name;
    std::string file;
    std::string rejection;
  };
  // The signature line holds 74 bytes: 2 algorithm bytes, 8 bytes of key id and 64 signature
  // bytes. Resizing it to 72 gives the short case, and adding "ab" to the 64-byte global signature
  // makes 66. A trailing blank line counts as a fifth line.
  const std::vector<Case> cases = {
      {"empty", "", "invalid update signature: expected 4 lines, found 0"},
      {"three lines", join_lines({good[0], good[1], good[2]}),
       "invalid update signature: expected 4 lines, found 3"},
      {"trailing blank line", join_lines(good) + "\n",
       "invalid update signature: expected 4 lines, found 5"},
      {"no untrusted prefix", with_line(0, "comment: signature from minisign secret key"),
       "invalid update signature: the first line does not start with \"untrusted comment: \""},
      {"signature line not base64", with_line(1, good[1] + "!"),
       "invalid update signature: the signature line is not base64"},
      {"signature line short", with_bytes(1, [](std::string& b) { b.resize(72); }),
       "invalid update signature: the signature line holds 72 bytes, expected 74"},
      {"unknown algorithm", with_bytes(1, [](std::string& b) { b[0] = 'X'; }),
       "invalid update signature: unsupported signature algorithm"},
      {"no trusted prefix", with_line(2, "trusted: x"),
       "invalid update signature: the third line does not start with \"trusted comment: \""},
      {"global signature not base64", with_line(3, "AAAA?"),
       "invalid update signature: the global signature is not base64"},
      {"global signature long", with_bytes(3, [](std::string& b) { b += "ab"; }),
       "invalid update signature: the global signature holds 66 bytes, expected 64"},
  };
  for (const Case& c : cases) {
    const Expected<Signature> signature = parse_signature(c.file);
    ASSERT_FALSE(signature) << c.name;
    EXPECT_EQ(signature.error().rejection_text(), c.rejection) << c.name;
  }
  // decode_signature refuses text that is not base64 with its own message, before any line is
  // parsed.
  EXPECT_EQ(decode_signature("not base64").error().rejection_text(),
            "invalid update signature: not base64");
}

TEST_F(SignatureTest, RejectsMalformedKeys) {
  // The two lines of the tool's public key file, the comment and the base64 key line.
  const std::vector<std::string> good = lines_of(keys_.public_key_file());
  struct Case {
    std::string name;
    std::string setting;
    std::string rejection;
  };
  // An empty setting gets its own message before any decoding. The key line decodes to 42 bytes,
  // that is 2 + 8 + 32, and popping one byte gives 41. Its 56 characters lose one to substr(1),
  // leaving 55, which is not a multiple of four. Changing the second algorithm byte names an
  // algorithm that keys do not use.
  const std::vector<Case> cases = {
      {"empty setting", "", "invalid update public key: no key is configured"},
      {"not base64", "RWQ*", "invalid update public key: not base64"},
      {"key line only", base64(good[1] + "\n"),
       "invalid update public key: expected 2 lines, found 1"},
      {"no untrusted prefix", base64("minisign public key\n" + good[1] + "\n"),
       "invalid update public key: the first line does not start with \"untrusted comment: \""},
      {"key line not base64", base64(good[0] + "\n" + good[1].substr(1) + "\n"),
       "invalid update public key: the key line is not base64"},
      {"key line short",
       base64(good[0] + "\n" + rewrite_line(good[1], [](std::string& b) { b.pop_back(); }) + "\n"),
       "invalid update public key: the key line holds 41 bytes, expected 42"},
      {"signature algorithm for a key",
       base64(good[0] + "\n" + rewrite_line(good[1], [](std::string& b) { b[1] = 'D'; }) + "\n"),
       "invalid update public key: unsupported key algorithm"},
  };
  for (const Case& c : cases) {
    const Expected<PublicKey> key = decode_public_key(c.setting);
    ASSERT_FALSE(key) << c.name;
    EXPECT_EQ(key.error().rejection_text(), c.rejection) << c.name;
  }
}

}  // namespace
}  // namespace velmora::update
