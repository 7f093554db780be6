// Any bytes as the lines of an answer's head, one line per "\n", as libcurl hands them to the
// client: fields keep no line break, names no ":" and no blanks at their ends, and a new status
// line starts an empty head.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/head.h"

namespace {

bool has_blank_end(std::string_view text) {
  return !text.empty() &&
         (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::http;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<Header> fields;
  std::size_t lines = 0;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end == std::string_view::npos ? end : end + 1);
    input.remove_prefix(line.size());
    ++lines;
    const HeadLine kind = read_head_line(line, fields);
    if ((kind == HeadLine::kStatusLine && !fields.empty()) || fields.size() > lines) {
      std::abort();
    }
    if (kind == HeadLine::kEnd && line.find_first_not_of("\r\n") != std::string_view::npos) {
      std::abort();
    }
    for (const Header& field : fields) {
      if (field.name.find_first_of(":\n") != std::string::npos ||
          field.value.find('\n') != std::string::npos || has_blank_end(field.name)) {
        std::abort();
      }
    }
  }
  if (!fields.empty() && find_header(fields, fields.back().name) == nullptr) {
    std::abort();
  }
  return 0;
}
