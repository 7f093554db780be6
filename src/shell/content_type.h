// The Content-Type of a served asset: from the content's leading signature where it names a
// known binary format, else from the path's extension.
#pragma once

#include <optional>
#include <string_view>

namespace velmora::shell {

// The type of a known binary format (images, fonts, archives, media and the like) recognised by
// its leading bytes; nothing for text and for unknown content.
std::optional<std::string_view> sniff_content_type(std::string_view content);

// The type for the text after the last "." of `path` (all of `path` when it has none); anything
// not in the table gives "text/html".
std::string_view extension_content_type(std::string_view path);

// A path ending in ".svg" goes by its extension; other content by its signature, then by the
// extension.
std::string_view content_type_for(std::string_view path, std::string_view content);

}  // namespace velmora::shell
