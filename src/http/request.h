// A request to the HTTP client and the settings it runs with.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "http/headers.h"

namespace velmora::http {

enum class Method { kPost, kGet };

inline constexpr std::uint64_t kDefaultMaxBodyBytes = std::uint64_t{32} << 20;

// How one request may run; the defaults are the shop's.
struct TransferSettings {
  // From the start of the request, across redirects, until the body has been read. Unset: the
  // client's (ClientOptions::total_timeout); zero: no total limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Fails the request once fewer than `stall_bytes_per_second` arrive for `stall_time`, and a
  // connection that takes longer than that; zero: no such limit.
  std::chrono::seconds stall_time{0};
  long stall_bytes_per_second = 1;
  // A longer answer body fails with the body error.
  std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  // Where the final answer's body is written as it arrives: a new file, readable by the owner
  // alone, that is left as it is when the request fails. Empty: the body is kept in memory.
  std::filesystem::path body_file;
};

// As a rule a POST of a JSON body: the client adds "content-type: application/json" to a POST
// and the "accept" header. A body is sent once: it is never sent again on another connection.
struct Request {
  std::string url;
  std::string json_body;
  std::vector<Header> headers;
  Method method = Method::kPost;
  std::string accept = "*/*";
  TransferSettings settings{};
};

}  // namespace velmora::http
