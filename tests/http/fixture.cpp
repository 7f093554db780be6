/*
 * Builds what the HTTP tests share: the throwaway certificates, made once per test program, a
 * client that trusts their CA, scripted replies, and a fixture whose server answers every request
 * with 200 and "{}" until a test sets its own handler.
 */
#include "http/fixture.h"

#include <cstdlib>

namespace velmora::http::testing {
namespace {

struct TlsFolder {
  fixtures::TempDir folder;
  TlsMaterial material;
  TlsFolder()
      : material{
            fixtures::make_test_certificates(folder.path() / "trusted"),
            fixtures::make_test_certificates(folder.path() / "untrusted"),
            fixtures::make_test_certificates(folder.path() / "wrong-host", "DNS:shop.other.example",
                                             folder.path() / "trusted")} {}
};

}  // namespace

const TlsMaterial& tls() {
  // A function-local static is built on the first call, only once even when threads race for it,
  // and its folder stays until the program ends.
  static const TlsFolder made;
  return made.material;
}

fixtures::TestServer::Options server_options(const fixtures::TestCertificates& certificates) {
  return {certificates.server, certificates.key, 0};
}

std::unique_ptr<Client> make_client(std::chrono::milliseconds total_timeout) {
  auto client = Client::create({total_timeout, tls().trusted.ca});
  if (!client) {
    ADD_FAILURE() << client.error().rejection_text();
    // ASSERT needs a function returning void, so a client that cannot be created is recorded as a
    // failure and the program ends.
    std::abort();
  }
  return std::move(*client);
}

fixtures::ScriptedReply reply(int status, std::string body, fixtures::HeaderList headers) {
  fixtures::ScriptedReply scripted;
  scripted.status = status;
  scripted.body = std::move(body);
  scripted.headers = std::move(headers);
  return scripted;
}

ShopServerTest::ShopServerTest()
    : server_(server_options(tls().trusted),
              [](const fixtures::ReceivedRequest&) { return reply(200, "{}"); }),
      client_(make_client()),
      base_url_(server_.base_url()) {}

}  // namespace velmora::http::testing
