// Strings as JSON text and how a type error describes them: a character of each kind that is
// written as \u{…}, the ones with a short escape, and printable ones that stay as they are. Shared
// by the tests that reach the description from a parsed value, a record and a command argument.
#pragma once

#include <string>

namespace velmora::json::testing {

struct StringDescription {
  const char* kind;
  std::string json;         // the string as a JSON text, in ASCII
  std::string description;  // what a type error says came, after "invalid type: "
};

inline const StringDescription kStringDescriptions[] = {
    {"short escapes", R"("\u0000\t\n\r\"\\")", R"(string "\0\t\n\r\"\\")"},
    {"control", R"("\u0001")", R"(string "\u{1}")"},
    {"delete", R"("\u007f")", R"(string "\u{7f}")"},
    {"C1 control", R"("\u0085")", R"(string "\u{85}")"},
    {"format: soft hyphen", R"("\u00ad")", R"(string "\u{ad}")"},
    {"format: Arabic number sign", R"("\u0600")", R"(string "\u{600}")"},
    {"format: zero width space", R"("\u200b")", R"(string "\u{200b}")"},
    {"format: zero width joiner", R"("\u200d")", R"(string "\u{200d}")"},
    {"format: byte order mark", R"("\ufeff")", R"(string "\u{feff}")"},
    {"format: language tag", R"("\udb40\udc01")", R"(string "\u{e0001}")"},
    {"private use", R"("\ue000")", R"(string "\u{e000}")"},
    {"private use, plane 15", R"("\udb80\udc00")", R"(string "\u{f0000}")"},
    {"unassigned", R"("\u0378")", R"(string "\u{378}")"},
    {"unassigned: noncharacter", R"("\uffff")", R"(string "\u{ffff}")"},
    {"unassigned: last code point", R"("\udbff\udfff")", R"(string "\u{10ffff}")"},
    {"line separator", R"("\u2028")", R"(string "\u{2028}")"},
    {"paragraph separator", R"("\u2029")", R"(string "\u{2029}")"},
    {"space: no-break", R"("\u00a0")", R"(string "\u{a0}")"},
    {"space: ideographic", R"("\u3000")", R"(string "\u{3000}")"},
    {"space: U+0020 stays", R"("a b")", R"(string "a b")"},
    {"mark: combining grave after a letter", R"("a\u0300")", R"(string "a\u{300}")"},
    {"mark: Hebrew accent", R"("\u0591")", R"(string "\u{591}")"},
    {"mark: enclosing circle", R"("\u20dd")", R"(string "\u{20dd}")"},
    {"mark: variation selector", R"("\ufe0f")", R"(string "\u{fe0f}")"},
    {"mark: variation selector beyond the BMP", R"("\udb40\udd00")", R"(string "\u{e0100}")"},
    {"extending spacing mark", R"("\u09be")", R"(string "\u{9be}")"},
    {"extending halfwidth sound mark", R"("\uff9e")", R"(string "\u{ff9e}")"},
    {"spacing mark that does not extend", R"("\u0903")", "string \"\xE0\xA4\x83\""},
    {"printable letters, ideograph, emoji", R"("\u00e4\u4e2d\ud83d\ude00")",
     "string \"\xC3\xA4\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
    {"emoji modifier", R"("\ud83c\udffb")", "string \"\xF0\x9F\x8F\xBB\""},
    {"replacement character", R"("\ufffd")", "string \"\xEF\xBF\xBD\""},
};

}  // namespace velmora::json::testing
