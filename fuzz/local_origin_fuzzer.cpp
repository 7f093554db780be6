// Any request path on the local origin, and any address that the origin's predicate takes: the
// answer is always one of the table's own assets, with the origin header first, and nothing else
// is ever read. The predicate itself holds for exactly "velmora://localhost" in any ASCII case,
// followed by nothing or by "/", "?" or "#".
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "fixture_pages.h"
#include "shell/local_origin.h"

namespace {

void check_answer(const velmora::shell::AssetTable& table, std::string_view uri) {
  std::ostringstream diagnostics;
  const velmora::shell::LocalResponse response =
      velmora::shell::answer_local_request(table, uri, diagnostics);
  if (response.status != 200 || response.headers.size() != 2 ||
      response.headers[0].first != "Access-Control-Allow-Origin" ||
      response.headers[0].second != "velmora://localhost") {
    std::abort();
  }
  bool from_table = false;
  for (const velmora::shell::AssetEntry& entry : table.entries()) {
    from_table = from_table || table.get(entry.key) == response.body;
  }
  if (!from_table) {
    std::abort();
  }
}

// The rule stated apart from the predicate's own code.
bool local_by_rule(std::string_view uri) {
  constexpr std::string_view origin = "velmora://localhost";
  if (uri.size() < origin.size()) {
    return false;
  }
  for (std::size_t i = 0; i < origin.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(uri[i])) != origin[i]) {
      return false;
    }
  }
  return uri.size() == origin.size() ||
         std::string_view("/?#").find(uri[origin.size()]) != std::string_view::npos;
}

// The origin's letters in the case that the bits of `seed` pick, one bit a letter.
std::string origin_in_case(std::uint32_t seed) {
  std::string origin = "velmora://localhost";
  for (char& c : origin) {
    if (c >= 'a' && c <= 'z') {
      if ((seed & 1U) != 0) {
        c = static_cast<char>(c - 'a' + 'A');
      }
      seed >>= 1U;
    }
  }
  return origin;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const velmora::shell::AssetTable table = velmora::shell::fixtures::fixture_pages();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string path_uri = "velmora://localhost/" + std::string(input);
  if (!velmora::shell::is_local_address(path_uri)) {
    std::abort();
  }
  check_answer(table, path_uri);
  if (velmora::shell::is_local_address(input) != local_by_rule(input)) {
    std::abort();
  }
  if (velmora::shell::is_local_address(input)) {
    check_answer(table, input);
  }
  if (size >= 2) {
    const std::string spelled =
        origin_in_case(static_cast<std::uint32_t>(data[0]) << 8U | data[1]) + "/" +
        std::string(input.substr(2));
    if (!velmora::shell::is_local_address(spelled)) {
      std::abort();
    }
    check_answer(table, spelled);
  }
  return 0;
}
