// The update check's requests, through the program's one HTTP client.
#pragma once

#include "http/client.h"
#include "update/check.h"

namespace velmora::app {

class HttpFetcher final : public update::Fetcher {
 public:
  explicit HttpFetcher(http::Client& client) : client_(client) {}
  runtime::Task<Expected<update::FetchedResponse>> get(std::string url,
                                                       std::string accept) override;

 private:
  http::Client& client_;
};

}  // namespace velmora::app
