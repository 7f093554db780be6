// The update check's requests, through the program's one HTTP client (its connections and its
// trust store) with settings of their own: no total time limit, since a package can take minutes
// on a slow line, but a limit on a transfer that stalls.
#pragma once

#include <chrono>

#include "http/client.h"
#include "update/check.h"

namespace velmora::app {

// Fewer bytes than 1 a second for this long end an update request.
inline constexpr std::chrono::seconds kUpdateStallTime{30};

class HttpFetcher final : public update::Fetcher {
 public:
  explicit HttpFetcher(http::Client& client, std::chrono::seconds stall_time = kUpdateStallTime)
      : client_(client), stall_time_(stall_time) {}
  runtime::Task<Expected<update::FetchedResponse>> get(std::string url, std::string accept,
                                                       std::uint64_t max_body_bytes) override;
  runtime::Task<Expected<long>> download(std::string url, std::string accept,
                                         std::filesystem::path file,
                                         std::uint64_t max_body_bytes) override;

 private:
  http::Request request(std::string url, std::string accept, std::uint64_t max_body_bytes) const;

  http::Client& client_;
  std::chrono::seconds stall_time_;
};

}  // namespace velmora::app
