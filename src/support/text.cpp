/*
 * Converts and inspects UTF-8 text. sequence_length is the one validator: it returns the length of
 * a well-formed sequence or, negated, how many bytes form the bad piece, and the prefix check,
 * lossy decoding and white-space trimming all step through text with it. decode_at turns a
 * sequence already measured into a code point. The UTF-8 to UTF-16 conversion does not validate
 * and needs well-formed input, while the reverse direction rejects unpaired surrogates.
 */
#include "support/text.h"

namespace velmora {
namespace {

// Length of the well-formed sequence starting at `i`, or the length of its maximal ill-formed
// subpart as a negative number (at least one byte), following the Unicode Standard's table of
// well-formed byte sequences.
int sequence_length(std::span<const std::uint8_t> s, std::size_t i) noexcept {
  // The caller guarantees `i` is inside `s`.
  const std::uint8_t lead = s[i];
  if (lead < 0x80) {
    return 1;
  }
  int needed = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    // Narrowing the first continuation byte excludes overlong forms after E0 and F0, surrogates
    // after ED, and values above U+10FFFF after F4.
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    // C0, C1, F5 to FF and stray continuation bytes are each a one-byte ill-formed piece.
    return -1;
  }
  int taken = 1;
  for (int k = 0; k < needed; ++k) {
    const std::size_t at = i + static_cast<std::size_t>(taken);
    if (at >= s.size()) {
      // A truncated sequence counts the bytes read so far: E2 82 at the very end gives -2.
      return -taken;
    }
    const std::uint8_t b = s[at];
    // Only the first continuation byte has a narrowed range; later ones accept 80 to BF.
    const std::uint8_t lo = k == 0 ? low : 0x80;
    const std::uint8_t hi = k == 0 ? high : 0xBF;
    if (b < lo || b > hi) {
      return -taken;
    }
    ++taken;
  }
  return taken;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The code point of the well-formed sequence of `length` bytes at `i`.
char32_t decode_at(std::span<const std::uint8_t> s, std::size_t i, std::size_t length) noexcept {
  const std::uint8_t lead = s[i];
  char32_t cp = length == 1   ? lead
                : length == 2 ? (lead & 0x1F)
                : length == 3 ? (lead & 0x0F)
                              : (lead & 0x07);
  // The bound on `i + k` keeps a short tail from being read past its end.
  for (std::size_t k = 1; k < length && i + k < s.size(); ++k) {
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  return cp;
}

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) noexcept {
  const auto s = as_bytes(bytes);
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII is skipped without calling the full validator.
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const int length = sequence_length(s, i);
    if (length < 0) {
      // Returns the offset of the first byte that does not start a well-formed sequence.
      return i;
    }
    i += static_cast<std::size_t>(length);
  }
  return i;
}

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const int length = sequence_length(bytes, i);
    if (length > 0) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<std::size_t>(length));
      i += static_cast<std::size_t>(length);
    } else {
      // One U+FFFD per maximal ill-formed piece: F0 9F 41 gives -2, so one replacement character,
      // then 'A' is decoded normally.
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto s = as_bytes(utf8);
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t lead = s[i];
    // The length comes from the lead byte alone, without checking continuation bytes.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = decode_at(s, i, length);
    i += length;
    if (cp >= 0x10000) {
      // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, whose
      // high ten bits 0x3D give D83D and low ten bits 0x200 give DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    // A high surrogate needs a low surrogate right after it; a lone high or low surrogate makes
    // the whole conversion fail.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      const char32_t cp =
          0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      append_utf8(out, cp);
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // High nibble first, so byte 0x0A becomes "0a".
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string_view trim(std::string_view text, std::string_view blanks) noexcept {
  const std::size_t first = text.find_first_not_of(blanks);
  // Text made only of blanks, or empty text, gives an empty view.
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string_view trim_unicode_white_space(std::string_view text) noexcept {
  const auto s = as_bytes(text);
  std::size_t begin = 0;
  while (begin < s.size()) {
    const int length = sequence_length(s, begin);
    // An ill-formed sequence stops the scan, as any non-blank character does.
    if (length < 0 || !is_white_space(decode_at(s, begin, static_cast<std::size_t>(length)))) {
      break;
    }
    begin += static_cast<std::size_t>(length);
  }
  std::size_t end = s.size();
  while (end > begin) {
    // The last sequence starts at most three continuation bytes before the end.
    std::size_t start = end - 1;
    // Steps back over continuation bytes, at most three, to find where the last sequence might
    // start.
    while (start > begin && end - start < 4 && (s[start] & 0xC0) == 0x80) {
      --start;
    }
    const auto before_end = s.first(end);
    // Limiting the span to `end` keeps the check from reading past it, and requiring the length to
    // equal end - start means the bytes form exactly one complete sequence.
    if (sequence_length(before_end, start) != static_cast<int>(end - start) ||
        !is_white_space(decode_at(before_end, start, end - start))) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace velmora
