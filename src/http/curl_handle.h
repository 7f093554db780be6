// Internal: owners of libcurl's handles. One transfer's easy handle travels with the header list
// and the error buffer that libcurl reads while it runs, so that none outlives the others.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "http/error.h"
#include "support/unique_handle.h"

namespace velmora::http {

// What a failed transfer's result code tells of the failure.
Failure failure_of(CURLcode code) noexcept;

// libcurl's process-wide set-up, counted by libcurl itself.
class CurlGlobal {
 public:
  CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
  ~CurlGlobal();
  bool ok() const noexcept { return ok_; }

 private:
  bool ok_;
};

using EasyHandle = UniqueHandle<CURL, curl_easy_cleanup>;
using MultiHandle = UniqueHandle<CURLM, curl_multi_cleanup>;
using SlistHandle = UniqueHandle<curl_slist, curl_slist_free_all>;

// libcurl keeps pointers to the header list and the error buffer, so the holder stays in place.
class CurlHandle {
 public:
  CurlHandle() = default;
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;

  // A new handle, or the one there is with every option cleared; false when memory runs out.
  bool reset();
  CURL* get() const noexcept { return easy_.get(); }

  // The request's header lines, kept until the next call; false when memory runs out.
  bool set_header_lines(const std::vector<std::string>& lines);
  curl_slist* header_list() const noexcept { return headers_.get(); }

  // What libcurl wrote about the last failure; empty when it wrote nothing.
  char* error_buffer() noexcept { return error_; }
  const char* error_text() const noexcept { return error_; }
  void clear_error_text() noexcept { error_[0] = '\0'; }

 private:
  EasyHandle easy_;
  SlistHandle headers_;
  char error_[CURL_ERROR_SIZE] = {};
};

}  // namespace velmora::http
