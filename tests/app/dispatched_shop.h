// The dispatcher with the shop's shared state around a TLS test shop on loopback: the program's
// HTTP client (trusting the test CA), the shop's base URL, a secret store and a small pool.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/application_state.h"
#include "command_pieces.h"
#include "contract/invocation.h"
#include "contract/shared_state.h"
#include "credentials/secret_store.h"
#include "fixtures/shop/certificates.h"
#include "fixtures/shop/test_server.h"

namespace velmora::app::testing {

class DispatchedShop {
 public:
  explicit DispatchedShop(
      fixtures::Handler handler,
      std::unique_ptr<credentials::SecretStore> store = std::make_unique<UnreachableStore>());

  // Dispatches the command and waits for its one reply.
  contract::Reply call(std::string command, std::string_view arguments);

  fixtures::TestServer& server() { return *server_; }
  const fixtures::TestCertificates& certificates() const { return certificates_; }
  void store_token(std::string token);
  std::optional<std::string> token();

 private:
  fixtures::TempDir folder_;
  fixtures::TestCertificates certificates_;
  std::unique_ptr<fixtures::TestServer> server_;
  contract::SharedState shared_;
  ApplicationState* state_ = nullptr;  // owned by shared_
};

}  // namespace velmora::app::testing
