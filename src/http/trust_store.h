// Internal: the certificates every connection of a client trusts, made once per client, on its
// first connection. Parsing the system bundle costs OpenSSL 3 tens of milliseconds: too much to
// repeat for each connection, and too much for the program's start, which connects to nothing
// before its window shows.
#pragma once

#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "support/expected.h"
#include "support/unique_handle.h"

namespace velmora::http {

using X509Handle = UniqueHandle<X509, X509_free>;

// Every certificate of a PEM file; fails when there is none.
Expected<std::vector<X509Handle>> read_certificates(const std::filesystem::path& path);

// The system store where libcurl was built to find it, and the extra certificates.
class TrustStore {
 public:
  explicit TrustStore(std::vector<X509Handle> extra) : extra_(std::move(extra)) {}
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // Gives one new TLS context of libcurl's (CURLOPT_SSL_CTX_FUNCTION) the store, which the first
  // call makes; false when it could not be made. Any thread, while libcurl is set up
  // (CurlGlobal).
  bool use_in(void* ssl_context);

 private:
  std::once_flag made_;
  std::vector<X509Handle> extra_;
  std::shared_ptr<X509_STORE> store_;  // null when it could not be made
};

}  // namespace velmora::http
