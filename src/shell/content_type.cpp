/*
 * Chooses the Content-Type of a served asset. sniff_content_type checks the table of leading
 * signatures in order, then the container formats whose type depends on a second field, then the
 * bitmap header. extension_content_type maps the text after the last dot through a fixed table,
 * with text/html as the default. content_type_for puts the two together, letting the extension go
 * first only for SVG.
 */
#include "shell/content_type.h"

#include <array>
#include <utility>

namespace velmora::shell {
namespace {

// False when the content is too short to hold the signature at that offset, so a signature at
// offset 257 of five bytes needs at least 262 bytes.
bool has_at(std::string_view content, std::size_t offset, std::string_view signature) {
  return content.size() >= offset + signature.size() &&
         content.substr(offset, signature.size()) == signature;
}

using namespace std::string_view_literals;

struct Signature {
  // Where in the content the bytes must start; every entry but one starts at 0.
  std::size_t offset;
  std::string_view bytes;
  std::string_view type;
};

// Checked in order; a signature that another one begins with comes after it.
constexpr std::array kSignatures{
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "\xff\xd8\xff"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{0, "II*\0"sv, "image/tiff"},
    Signature{0, "MM\0*"sv, "image/tiff"},
    Signature{0, "\0\0\1\0"sv, "image/vnd.microsoft.icon"},
    Signature{0, "wOFF"sv, "font/woff"},
    Signature{0, "wOF2"sv, "font/woff2"},
    Signature{0, "\0\1\0\0\0"sv, "font/ttf"},
    Signature{0, "OTTO"sv, "font/otf"},
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "\x1f\x8b"sv, "application/gzip"},
    Signature{0, "BZh"sv, "application/x-bzip2"},
    Signature{0, "7z\xbc\xaf\x27\x1c"sv, "application/x-7z-compressed"},
    Signature{0,
              "\xfd"
              "7zXZ\0"sv,
              "application/x-xz"},
    Signature{257, "ustar"sv, "application/x-tar"},
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0, "\0asm"sv, "application/wasm"},
    Signature{0, "\x1a\x45\xdf\xa3"sv, "video/webm"},
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "\xff\xfb"sv, "audio/mpeg"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, "fLaC"sv, "audio/x-flac"},
};

}  // namespace

std::optional<std::string_view> sniff_content_type(std::string_view content) {
  for (const Signature& signature : kSignatures) {
    if (has_at(content, signature.offset, signature.bytes)) {
      return signature.type;
    }
  }
  // These containers share a leading tag and differ in the four bytes at offset 8; a RIFF of
  // another kind falls through to the later checks.
  if (has_at(content, 0, "RIFF")) {
    if (has_at(content, 8, "WEBP")) {
      return "image/webp";
    }
    if (has_at(content, 8, "WAVE")) {
      return "audio/x-wav";
    }
    if (has_at(content, 8, "AVI ")) {
      return "video/x-msvideo";
    }
  }
  if (has_at(content, 4, "ftyp")) {
    // An ftyp box whose brand at offset 8 is avif or avis is an image; any other brand is taken as
    // video/mp4.
    return has_at(content, 8, "avif") || has_at(content, 8, "avis") ? "image/avif" : "video/mp4";
  }
  // "BM" alone begins too many texts; a bitmap's file header also has its reserved word zero.
  if (has_at(content, 0, "BM") && has_at(content, 6, "\0\0\0\0"sv)) {
    return "image/bmp";
  }
  return std::nullopt;
}

std::string_view extension_content_type(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // Matching is case-sensitive: "style.CSS" is not in the table and so gives text/html. A dot in a
  // folder name counts too: "a.b/c" yields the extension "b/c".
  const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTable{{
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"mp4", "video/mp4"},
  }};
  for (const auto& [known, type] : kTable) {
    if (extension == known) {
      return type;
    }
  }
  return "text/html";
}

std::string_view content_type_for(std::string_view path, std::string_view content) {
  // Case-sensitive. An SVG is text, so a signature could only match it by chance; checking the
  // extension first keeps such a file image/svg+xml.
  if (path.ends_with(".svg")) {
    return extension_content_type(path);
  }
  if (const auto sniffed = sniff_content_type(content)) {
    return *sniffed;
  }
  return extension_content_type(path);
}

}  // namespace velmora::shell
