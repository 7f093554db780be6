/*
 * Maps libcurl result codes to the client's failure kinds and implements the handle owners.
 * CurlGlobal ties libcurl's global set-up to an object's lifetime and cleans up only after a
 * set-up that succeeded. CurlHandle reuses one easy handle across hops and owns the header list
 * that the handle points to until the next list replaces it.
 */
#include "http/curl_handle.h"

#include <utility>

namespace velmora::http {

Failure failure_of(CURLcode code) noexcept {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::kTimedOut;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return Failure::kConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return Failure::kTls;
    // Any code not listed, CURLE_OK included, maps to kOther.
    default:
      return Failure::kOther;
  }
}

CurlGlobal::CurlGlobal() : ok_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

CurlGlobal::~CurlGlobal() {
  if (ok_) {
    curl_global_cleanup();
  }
}

bool CurlHandle::reset() {
  if (easy_) {
    // curl_easy_reset clears the options but keeps the handle, so an existing handle is reused
    // rather than created again.
    curl_easy_reset(easy_.get());
  } else {
    easy_.reset(curl_easy_init());
  }
  return easy_ != nullptr;
}

bool CurlHandle::set_header_lines(const std::vector<std::string>& lines) {
  SlistHandle list;
  for (const std::string& line : lines) {
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr) {
      return false;
    }
    // curl_slist_append returns the new list. Ownership moves to it without freeing the old
    // pointer, so on a failed append `list` still frees whatever was built so far.
    static_cast<void>(list.release());
    list.reset(longer);
  }
  // The previous list is replaced only once the new one is complete, so a failed call keeps the
  // old headers in place.
  headers_ = std::move(list);
  return true;
}

}  // namespace velmora::http
