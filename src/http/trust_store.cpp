#include "http/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>

#include "http/curl_handle.h"
#include "support/unique_handle.h"

namespace velmora::http {
namespace {

using X509StoreHandle = UniqueHandle<X509_STORE, X509_STORE_free>;
using FileHandle = UniqueHandle<std::FILE, std::fclose>;

std::shared_ptr<X509_STORE> make_store(const std::vector<X509Handle>& extra) {
  X509StoreHandle store(X509_STORE_new());
  EasyHandle probe(curl_easy_init());
  if (!store || !probe) {
    return nullptr;
  }
  const char* bundle = nullptr;
  const char* folder = nullptr;
  curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &bundle);
  curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &folder);
  // A system without a store is not fatal here: its connections fail verification instead.
  if (bundle != nullptr) {
    X509_STORE_load_file(store.get(), bundle);
  }
  if (folder != nullptr) {
    X509_STORE_load_path(store.get(), folder);
  }
  for (const X509Handle& certificate : extra) {
    if (X509_STORE_add_cert(store.get(), certificate.get()) != 1) {
      ERR_clear_error();
      return nullptr;
    }
  }
  // OpenSSL fills a certificate's extension cache on its first use and reads it without a lock
  // afterwards. Filling it here, before any connection has the store, keeps the transfer threads
  // from filling it while another one reads it.
  const STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store.get());
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) {
      X509_check_purpose(certificate, -1, 0);
    }
  }
  ERR_clear_error();
  return std::shared_ptr<X509_STORE>(std::move(store));
}

}  // namespace

Expected<std::vector<X509Handle>> read_certificates(const std::filesystem::path& path) {
  const std::string name = path.string();
  FileHandle file(std::fopen(name.c_str(), "rb"));
  if (!file) {
    return fail("cannot open the CA file " + name);
  }
  std::vector<X509Handle> certificates;
  while (X509* certificate = PEM_read_X509(file.get(), nullptr, nullptr, nullptr)) {
    certificates.emplace_back(certificate);
  }
  ERR_clear_error();  // the end of the file reads as an error
  if (certificates.empty()) {
    return fail("no certificate in the CA file " + name);
  }
  return certificates;
}

bool TrustStore::use_in(void* ssl_context) {
  std::call_once(made_, [this] { store_ = make_store(extra_); });
  if (!store_) {
    return false;
  }
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), store_.get());
  return true;
}

}  // namespace velmora::http
