// The head of an answer as libcurl hands it over, one line per call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"

namespace velmora::http {

enum class HeadLine {
  kStatusLine,  // "HTTP/…": a new head begins, the fields read so far are dropped
  kField,       // a field, a continuation of the one before, or a line without ":" (skipped)
  kEnd,         // the empty line that ends a head
};

// Reads one line (with or without its line ending) into `fields`. Names and values are kept
// without the blanks around them; a continuation line is joined to the value before with a space.
HeadLine read_head_line(std::string_view line, std::vector<Header>& fields);

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept;

// The value of the first field with that name (compared without regard to case), or nullptr.
const std::string* find_header(const std::vector<Header>& fields, std::string_view name);

}  // namespace velmora::http
