// Any request path on the local origin, and any address that the origin's predicate takes: the
// answer is always one of the table's own assets, with the origin header first, and nothing else
// is ever read.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const velmora::shell::AssetTable table = velmora::shell::fixtures::fixture_pages();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string path_uri = "velmora://localhost/" + std::string(input);
  if (!velmora::shell::is_local_address(path_uri)) {
    std::abort();
  }
  check_answer(table, path_uri);
  if (velmora::shell::is_local_address(input)) {
    check_answer(table, input);
  }
  return 0;
}
