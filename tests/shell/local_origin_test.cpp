/*
 * Tests how local requests are answered from an AssetTable of Brotli-compressed assets.
 * answer_local_request decodes and normalises the path of the address, then looks it up in the
 * table. A path it cannot find is reported on the diagnostics stream and answered with status 200
 * from a related page or from /index.html, typed by the path asked for. A table without
 * /index.html gives 404. The file also covers which addresses count as the program's origin,
 * AssetTable::get on broken streams, and content_type_for's choice between signatures and
 * extensions.
 */
#include "shell/local_origin.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "fixture_pages.h"
#include "shell/content_type.h"

namespace velmora::shell {
namespace {

std::string fixture_file(const std::string& path) {
  // FIXTURE_PAGES_DIR is joined directly with a path that starts with "/". A file that cannot be
  // opened records a failure and gives an empty string.
  std::ifstream in(std::string(FIXTURE_PAGES_DIR) + path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Request {
  // The address requested.
  std::string uri;
  // The file whose bytes must be the body. It may differ from the path asked for when a fall-back
  // page is served.
  std::string served_file;  // under tests/shell/pages
  std::string content_type;
  std::string diagnostics;  // what goes to standard error
};

// A failing case names its address, not its bytes.
void PrintTo(const Request& request, std::ostream* out) {
  *out << request.uri;
}

// Each row runs the same checks. There must always be exactly these two headers, in this order,
// including for fall-backs.
class LocalOriginTest : public testing::TestWithParam<Request> {};

TEST_P(LocalOriginTest, AnswersFromTheTableOnly) {
  const Request& request = GetParam();
  std::ostringstream diagnostics;
  const LocalResponse response =
      answer_local_request(fixtures::fixture_pages(), request.uri, diagnostics);
  EXPECT_EQ(response.status, 200);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(response.headers, (Headers{{"Access-Control-Allow-Origin", "velmora://localhost"},
                                       {"Content-Type", request.content_type}}));
  EXPECT_EQ(response.body, fixture_file(request.served_file));
  EXPECT_EQ(diagnostics.str(), request.diagnostics);
}

// Query and fragment are ignored. The rows show that a path missing from the table is reported
// even when it is then served from path.html or path/index.html. Only when neither exists does
// /index.html answer.
INSTANTIATE_TEST_SUITE_P(
    Pages, LocalOriginTest,
    testing::Values(
        Request{"velmora://localhost", "/index.html", "text/html", ""},
        Request{"velmora://localhost/", "/index.html", "text/html", ""},
        Request{"velmora://localhost/index.html?sid=1&x=/y#top", "/index.html", "text/html", ""},
        Request{"velmora://localhost/login", "/login.html", "text/html",
                "asset not found: /login\n"},
        Request{"velmora://localhost/checkout/", "/checkout.html", "text/html",
                "asset not found: /checkout\n"},
        Request{"velmora://localhost/login?next=checkout", "/login.html", "text/html",
                "asset not found: /login\n"},
        Request{"velmora://localhost/sub", "/sub/index.html", "text/html",
                "asset not found: /sub\n"},
        Request{"velmora://localhost/scan", "/index.html", "text/html", "asset not found: /scan\n"},
        Request{"velmora://localhost/logo%2Esvg", "/logo.svg", "image/svg+xml", ""},
        // An escape that ends the path, also before a query.
        Request{"velmora://localhost/logo.sv%67", "/logo.svg", "image/svg+xml", ""},
        Request{"velmora://localhost/favicon.pn%67?v=%41", "/favicon.png", "image/png", ""},
        Request{"velmora://localhost/assets%2Fapp.j%73", "/assets/app.js", "text/javascript", ""},
        Request{"velmora://localhost/favicon.png", "/favicon.png", "image/png", ""},
        Request{"velmora://localhost/assets/app.js", "/assets/app.js", "text/javascript", ""},
        Request{"velmora://localhost/assets/style.css", "/assets/style.css", "text/css", ""},
        Request{"velmora://localhost/assets/version.json", "/assets/version.json",
                "application/json", ""},
        // "\" separates components as "/" does, and empty components vanish.
        Request{"velmora://localhost/assets\\style.css", "/assets/style.css", "text/css", ""},
        Request{"velmora://localhost//assets///style.css", "/assets/style.css", "text/css", ""},
        Request{"velmora://localhost/assets%5Cstyle.css", "/assets/style.css", "text/css", ""}));

// The type of a fall-back answer comes from the path asked for, not from what is served.
INSTANTIATE_TEST_SUITE_P(
    Missing, LocalOriginTest,
    testing::Values(Request{"velmora://localhost/no/such/page", "/index.html", "text/html",
                            "asset not found: /no/such/page\n"},
                    Request{"velmora://localhost/missing.svg", "/index.html", "image/svg+xml",
                            "asset not found: /missing.svg\n"},
                    Request{"velmora://localhost/missing.js", "/index.html", "text/javascript",
                            "asset not found: /missing.js\n"},
                    Request{"velmora://localhost/Index.html", "/index.html", "text/html",
                            "asset not found: /Index.html\n"},
                    Request{"velmora://localhost/%zz", "/index.html", "text/html",
                            "asset not found: /%zz\n"},
                    // Fewer than two digits at the end: the "%" stays as it is.
                    Request{"velmora://localhost/logo.svg%6", "/index.html", "text/html",
                            "asset not found: /logo.svg%6\n"},
                    Request{"velmora://localhost/logo.svg%", "/index.html", "text/html",
                            "asset not found: /logo.svg%\n"},
                    Request{"velmora://localhost/%FF%FE.css", "/index.html", "text/css",
                            "asset not found: /\xEF\xBF\xBD\xEF\xBF\xBD.css\n"}));

// Paths that try to leave the table find nothing outside it and get the first page.
INSTANTIATE_TEST_SUITE_P(
    Escapes, LocalOriginTest,
    testing::Values(Request{"velmora://localhost/../../etc/passwd", "/index.html", "text/html",
                            "asset not found: /../../etc/passwd\n"},
                    Request{"velmora://localhost/..\\..\\etc\\passwd", "/index.html", "text/html",
                            "asset not found: /../../etc/passwd\n"},
                    Request{"velmora://localhost/..%2F..%2Fetc%2Fpasswd", "/index.html",
                            "text/html", "asset not found: /../../etc/passwd\n"},
                    Request{"velmora://localhost/%2E%2E/%2e%2e/etc/hostname", "/index.html",
                            "text/html", "asset not found: /../../etc/hostname\n"},
                    Request{"velmora://localhost/%5C..%5C..%5Cetc%5Cpasswd", "/index.html",
                            "text/html", "asset not found: /../../etc/passwd\n"},
                    Request{"velmora://localhost//etc/passwd", "/index.html", "text/html",
                            "asset not found: /etc/passwd\n"},
                    Request{"velmora://localhost/../assets/style.css", "/index.html", "text/css",
                            "asset not found: /../assets/style.css\n"},
                    Request{"velmora://localhost/%00/index.html", "/index.html", "text/html",
                            std::string("asset not found: /\0/index.html\n", 31)}));

// The program's origin is "velmora://localhost" with scheme and host in any case, as WebKit finds
// origins the same (a page may push "velmora://LOCALHOST/scan" as its own address); every other
// spelling of a host, a port or user info is another origin, which the scheme handler, the bridge
// and the navigation policy all refuse alike.
TEST(LocalAddressTest, OnlyTheProgramsOwnOriginIsLocal) {
  // Scheme and host match without regard to case. Any port (even an empty one), user info,
  // trailing dot, percent escape in the host, backslash after the host or missing "//" is refused.
  const std::pair<const char*, bool> cases[] = {
      {"velmora://localhost", true},  // the bare origin, served as "/"
      {"velmora://localhost/", true},
      {"velmora://localhost/scan", true},
      {"velmora://localhost?next=scan", true},
      {"velmora://localhost#top", true},
      {"velmora://localhost/../../etc/passwd", true},  // the path is the table's matter
      {"velmora://LOCALHOST/scan", true},
      {"velmora://LocalHost", true},
      {"VELMORA://localhost/scan", true},
      {"Velmora://LOCALHOST?next=scan", true},
      {"velmora://LOCALHOST:8080/scan", false},
      {"velmora://LOCALHOST./scan", false},
      {"velmora://lOcAlHoStX/", false},
      {"velmora://local%68ost/", false},  // an opaque host: WebKit decodes nothing in it
      {"velmora://localhost:8080/scan", false},
      {"velmora://localhost:/scan", false},
      {"velmora://localhost./scan", false},
      {"velmora://localhost.", false},
      {"velmora://user@localhost/scan", false},
      {"velmora://localhost@evil.example/scan", false},
      {"velmora://:@localhost/", false},
      {"velmora://evil.example/scan", false},
      {"velmora://localhost.evil.example/", false},
      {"velmora://localhostx/", false},
      {"velmora://127.0.0.1/", false},
      {"velmora:///scan", false},
      {"velmora:localhost/scan", false},
      {"velmora://localhost\\scan", false},
      {"http://localhost/scan", false},
      {"blob:velmora://localhost/0b4d", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, local] : cases) {
    EXPECT_EQ(is_local_address(uri), local) << uri;
  }
}

std::vector<std::uint8_t> brotli(std::string_view content) {
  // size starts as the encoder's upper bound. BrotliEncoderCompress writes the real compressed
  // length back into it, and the vector is shrunk to match.
  std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
      reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A hand-made table: streams that do not decompress, and bytes that are not UTF-8.
class HandMadeTable : public testing::Test {
 protected:
  const std::string first_page_ = "<p>first page</p>";
  const std::string not_utf8_ = "ok \xC3\x28 \xFF end";
  // Members are initialised in declaration order. The texts come before their compressed forms,
  // raw_ before the streams derived from it, and entries_ before table_.
  const std::vector<std::uint8_t> first_ = brotli(first_page_);
  const std::vector<std::uint8_t> raw_ = brotli(not_utf8_);
  const std::vector<std::uint8_t> garbage_ = {0x1b, 0xff, 0x00, 0x42, 0x13, 0x37};
  // The last two bytes are dropped, so the stream ends early.
  const std::vector<std::uint8_t> truncated_ = {raw_.begin(), raw_.end() - 2};
  // A valid stream followed by one extra zero byte. get() must refuse this too.
  std::vector<std::uint8_t> trailing_ = [this] {
    std::vector<std::uint8_t> bytes = raw_;
    bytes.push_back(0);
    return bytes;
  }();
  const std::vector<AssetEntry> entries_ = {
      {"/raw.bin", raw_},        {"/index.html", first_},        {"/text.html", raw_},
      {"/garbage.js", garbage_}, {"/truncated.css", truncated_}, {"/trailing.css", trailing_},
  };
  const AssetTable table_{entries_};
};

// get() decompresses on every call, so asking twice gives the same text. Keys match exactly, and a
// broken stream returns nullopt just like a missing key.
TEST_F(HandMadeTable, LooksUpByExactKeyAndDecompressesEveryTime) {
  EXPECT_EQ(table_.get("/index.html"), first_page_);
  EXPECT_EQ(table_.get("/index.html"), first_page_);
  EXPECT_EQ(table_.get("/raw.bin"), not_utf8_);
  for (const char* key : {"index.html", "/index.html/", "/INDEX.html", "/index", ""}) {
    EXPECT_EQ(table_.get(key), std::nullopt) << key;
  }
  for (const char* broken : {"/garbage.js", "/truncated.css", "/trailing.css"}) {
    EXPECT_EQ(table_.get(broken), std::nullopt) << broken;
  }
}

TEST_F(HandMadeTable, AStreamThatDoesNotDecompressCountsAsAbsent) {
  std::ostringstream diagnostics;
  const LocalResponse response =
      answer_local_request(table_, "velmora://localhost/garbage.js", diagnostics);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, first_page_);
  EXPECT_EQ(response.content_type(), "text/javascript");
  EXPECT_EQ(diagnostics.str(), "asset not found: /garbage.js\n");
}

TEST_F(HandMadeTable, OnlyPageDocumentsAreReadAsText) {
  std::ostringstream diagnostics;
  // An .html asset is read as UTF-8 with invalid bytes replaced: "\xC3\x28" becomes U+FFFD then
  // "(", and "\xFF" becomes U+FFFD. The bytes of raw.bin pass through unchanged.
  EXPECT_EQ(answer_local_request(table_, "velmora://localhost/text.html", diagnostics).body,
            "ok \xEF\xBF\xBD( \xEF\xBF\xBD end");
  EXPECT_EQ(answer_local_request(table_, "velmora://localhost/raw.bin", diagnostics).body,
            not_utf8_);
  EXPECT_EQ(diagnostics.str(), "");
  // What decides is the asset found, not the path asked for.
  std::ostringstream fallback;
  // "/text" is missing but is served from /text.html, which is still read as a page.
  EXPECT_EQ(answer_local_request(table_, "velmora://localhost/text", fallback).body,
            "ok \xEF\xBF\xBD( \xEF\xBF\xBD end");
  EXPECT_EQ(fallback.str(), "asset not found: /text\n");
}

TEST_F(HandMadeTable, ATableWithoutTheFirstPageAnswersNotFound) {
  const std::vector<AssetEntry> entries = {{"/raw.bin", raw_}};
  std::ostringstream diagnostics;
  const LocalResponse response =
      answer_local_request(AssetTable(entries), "velmora://localhost/login", diagnostics);
  // Without the first page there is nothing to fall back on. The status is 404 and the body is
  // empty, but the origin header still comes first.
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.headers.front(), std::make_pair(std::string("Access-Control-Allow-Origin"),
                                                     std::string("velmora://localhost")));
}

struct Typed {
  std::string path;
  std::string content;
  std::string type;
};

class ContentTypeTest : public testing::TestWithParam<Typed> {};

// content_type_for looks for a known signature at the start of the content before it looks at the
// extension.
TEST_P(ContentTypeTest, SignatureFirstThenExtension) {
  EXPECT_EQ(content_type_for(GetParam().path, GetParam().content), GetParam().type)
      << GetParam().path;
}

using namespace std::string_literals;

// The ""s literals keep embedded NUL bytes that a plain C string would cut off. Extensions match
// only in lowercase and only on the last path component. An unknown or missing extension,
// including .txt, gives text/html. A .png name alone is not enough without matching content, and
// .svg keeps its type whatever the content.
INSTANTIATE_TEST_SUITE_P(
    Types, ContentTypeTest,
    testing::Values(
        Typed{"a.css", "body{}", "text/css"}, Typed{"a.less", "", "text/css"},
        Typed{"a.sass", "", "text/css"}, Typed{"a.styl", "", "text/css"},
        Typed{"a.csv", "1,2", "text/csv"}, Typed{"a.html", "<p>", "text/html"},
        Typed{"a.ico", "", "image/vnd.microsoft.icon"}, Typed{"a.js", "x", "text/javascript"},
        Typed{"a.mjs", "x", "text/javascript"}, Typed{"a.json", "{}", "application/json"},
        Typed{"a.jsonld", "{}", "application/ld+json"},
        Typed{"a.bin", "x", "application/octet-stream"}, Typed{"a.rtf", "", "application/rtf"},
        Typed{"a.svg", "<svg/>", "image/svg+xml"}, Typed{"a.mp4", "", "video/mp4"},
        Typed{"a.txt", "plain", "text/html"}, Typed{"a.png", "not a picture", "text/html"},
        Typed{"login", "x", "text/html"}, Typed{"a.CSS", "x", "text/html"},
        Typed{"dir.css/file", "x", "text/html"},
        // Recognised content wins over the extension, except for ".svg".
        Typed{"favicon.png", "\x89PNG\r\n\x1a\n...."s, "image/png"},
        Typed{"picture.css", "\x89PNG\r\n\x1a\n...."s, "image/png"},
        Typed{"logo.svg", "\x89PNG\r\n\x1a\n...."s, "image/svg+xml"},
        Typed{"a", "\xff\xd8\xff\xe0"s, "image/jpeg"}, Typed{"a", "GIF89a", "image/gif"},
        Typed{"a", "RIFF\0\0\0\0WEBPVP8 "s, "image/webp"},
        Typed{"a", "\0\0\1\0\1\0"s, "image/vnd.microsoft.icon"},
        Typed{"a", "BM\x10\0\0\0\0\0\0\0"s, "image/bmp"},
        Typed{"notes.css", "BMW and more", "text/css"},  // not a bitmap
        Typed{"a", "wOF2....", "font/woff2"}, Typed{"a", "wOFF....", "font/woff"},
        Typed{"a", "PK\x03\x04"s, "application/zip"},
        Typed{"a", "\x1f\x8b\x08"s, "application/gzip"}, Typed{"a", "%PDF-1.7", "application/pdf"},
        Typed{"a", "\0asm\1\0\0\0"s, "application/wasm"},
        Typed{"a",
              "\0\0\0\x18"
              "ftypmp42"s,
              "video/mp4"},
        Typed{"a",
              "\0\0\0\x1c"
              "ftypavif"s,
              "image/avif"},
        Typed{"a", "OggS\0"s, "audio/ogg"}));

}  // namespace
}  // namespace velmora::shell
