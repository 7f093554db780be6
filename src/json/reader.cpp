/*
 * Reads a whole text as one Value, with only white space around it.
 */
#include "json/reader.h"

#include "json/parser.h"

namespace velmora::json {

Expected<Value, ReadError> parse(std::string_view text) {
  return read_whole(text, [](Parser& parser) { return parser.value(); });
}

}  // namespace velmora::json
