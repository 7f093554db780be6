/*
 * Parses a response head one line per call into a field list that the caller keeps between calls.
 * Line endings are stripped first, so "\r\n", "\n" or none give the same result. Each status line
 * clears the list, so only the fields of the last head remain.
 */
#include "http/head.h"

#include "support/text.h"

namespace velmora::http {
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
  // With no field before it, an indented line is not joined but is parsed as a field of its own.
  if ((line.front() == ' ' || line.front() == '\t') && !fields.empty()) {
    fields.back().value += ' ';
    fields.back().value += trim(line);
    return HeadLine::kField;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    fields.push_back(Header{std::string(trim(line.substr(0, colon))),
                            std::string(trim(line.substr(colon + 1)))});
  }
  return HeadLine::kField;
}

}  // namespace velmora::http
