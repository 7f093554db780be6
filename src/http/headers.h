// Header fields of requests and answers: names compared without regard to case, values checked
// before they are sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::http {

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept;

// The value of the first field with that name (compared without regard to case), or nullptr.
const std::string* find_header(const std::vector<Header>& fields, std::string_view name);

// The values of every field with that name (compared without regard to case), in order.
std::vector<std::string_view> header_values(const std::vector<Header>& fields,
                                            std::string_view name);

// Header values hold no control character other than tab, and no delete character.
bool is_valid_header_value(std::string_view value) noexcept;

}  // namespace velmora::http
