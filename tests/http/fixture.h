// What the HTTP tests share: throwaway TLS material made once per test program, a scripted test
// shop on loopback, a client that trusts the test CA, and a small pool to run tasks on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "fixtures/shop/certificates.h"
#include "fixtures/shop/test_server.h"
#include "http/client.h"
#include "http/shop.h"
#include "runtime/task.h"
#include "runtime/thread_pool.h"

namespace velmora::http::testing {

struct TlsMaterial {
  fixtures::TestCertificates trusted;     // signed by the CA the test clients trust
  fixtures::TestCertificates untrusted;   // signed by another CA
  fixtures::TestCertificates wrong_host;  // trusted CA, but made out to another host name
};

const TlsMaterial& tls();

fixtures::TestServer::Options server_options(const fixtures::TestCertificates& certificates);

std::unique_ptr<Client> make_client(
    std::chrono::milliseconds total_timeout = std::chrono::seconds(10));

fixtures::ScriptedReply reply(int status, std::string body = {}, fixtures::HeaderList headers = {});

// Generous: every wait in these tests is for an event, this only bounds a broken run.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(30);

class ShopServerTest : public ::testing::Test {
 protected:
  ShopServerTest();

  template <class T>
  T run(runtime::Task<T> task) {
    return runtime::block_on(pool_, std::move(task));
  }

  Shop shop() { return Shop{*client_, access_token_, base_url_}; }
  void store_token(std::string token) { **access_token_.lock() = std::move(token); }
  std::optional<std::string> stored_token() { return **access_token_.lock(); }

  runtime::ThreadPool pool_{2};
  fixtures::TestServer server_;
  std::unique_ptr<Client> client_;
  AccessToken access_token_;
  std::string base_url_;
};

}  // namespace velmora::http::testing
