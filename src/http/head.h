// The head of an answer as libcurl hands it over, one line per call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/headers.h"

namespace velmora::http {

enum class HeadLine {
  kStatusLine,  // "HTTP/…": a new head begins, the fields read so far are dropped
  kField,       // a field, a continuation of the one before, or a line without ":" (skipped)
  kEnd,         // the empty line that ends a head
};

// Reads one line (with or without its line ending) into `fields`. Names and values are kept
// without the blanks around them; a continuation line is joined to the value before with a space.
HeadLine read_head_line(std::string_view line, std::vector<Header>& fields);

}  // namespace velmora::http
