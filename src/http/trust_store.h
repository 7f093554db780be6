// Internal: the certificates every connection of a client trusts, made once per client. Parsing
// the system bundle costs OpenSSL 3 about a tenth of a second, too much to repeat for each
// transfer thread or connection.
#pragma once

#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "support/expected.h"
#include "support/unique_handle.h"

namespace velmora::http {

using X509Handle = UniqueHandle<X509, X509_free>;

// Every certificate of a PEM file; fails when there is none.
Expected<std::vector<X509Handle>> read_certificates(const std::filesystem::path& path);

// The system store where libcurl was built to find it, and the `extra` certificates. Needs
// libcurl's set-up (CurlGlobal) while it runs.
Expected<std::shared_ptr<X509_STORE>> make_trust_store(const std::vector<X509Handle>& extra);

// Gives one new TLS context of libcurl's (CURLOPT_SSL_CTX_FUNCTION) the store.
void use_trust_store(void* ssl_context, X509_STORE* store);

}  // namespace velmora::http
