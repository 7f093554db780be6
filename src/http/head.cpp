#include "http/head.h"

namespace velmora::http {
namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

HeadLine read_head_line(std::string_view line, std::vector<Header>& fields) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  if (line.starts_with("HTTP/")) {
    fields.clear();
    return HeadLine::kStatusLine;
  }
  if (line.empty()) {
    return HeadLine::kEnd;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !fields.empty()) {
    fields.back().value += ' ';
    fields.back().value += trim_blanks(line);
    return HeadLine::kField;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    fields.push_back(Header{std::string(trim_blanks(line.substr(0, colon))),
                            std::string(trim_blanks(line.substr(colon + 1)))});
  }
  return HeadLine::kField;
}

}  // namespace velmora::http
